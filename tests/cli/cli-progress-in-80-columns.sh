#!/usr/bin/env bash
# The program in an 80-column terminal (a tmux pane), as a person over SSH
# sees it: the progress line is redrawn in place on one row, never wrapped
# onto a second, and leaves room for the "^C" the terminal echoes on Ctrl-C;
# help, messages and the check's rows fit the width; a silent focuser is
# said to be awaited.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
command -v tmux >/dev/null || { echo "no tmux: skipped"; exit 77; }
work=$(mktemp -d)
server="tovarin-progress-$$"
# tmux runs the pane through $SHELL, else the login shell, which for a service
# account such as nobody is nologin: the pane would close at once.
export SHELL=$BASH
# The width must come from the terminal, not from an inherited variable.
unset COLUMNS
sims=()
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null || true
  for s in "${sims[@]}"; do kill -INT "$s" 2>/dev/null || true; wait "$s" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

simulate() {  # LINK [OPTION...]: a simulated focuser in the background
  local link=$1
  shift
  "${host[@]}" simulate --link "$link" --speed 1000 "$@" >"$work/sim.out" 2>&1 &
  sims+=($!)
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
}
simulate "$work/focuser"
simulate "$work/silent" --fault silent

# Runs the program in a fresh 80x24 pane, with EXIT=status after it.
pane=0
start() {
  local line
  printf -v line '%q ' "${host[@]}" --settings "$work/settings.ini" "$@"
  pane=$((pane + 1))
  tmux -L "$server" -f /dev/null new-session -d -s "p$pane" -x 80 -y 24 \
    "$line; echo EXIT=\$?; sleep 60"
}
# The pane as shown, and with the rows the terminal wrapped joined again.
screen() { tmux -L "$server" capture-pane -p -t "p$pane"; }
joined() { tmux -L "$server" capture-pane -p -J -S - -t "p$pane"; }
finished() {
  for _ in $(seq 300); do screen | grep -q "EXIT=" && return 0; sleep 0.1; done
  echo "still running:"; screen; return 1
}
# Nothing the program printed needed the terminal to wrap it.
fits() {
  local long
  long=$(joined | awk 'length($0) > 80' || true)
  [ -z "$long" ] || { echo "$1: a line wider than 80 columns:"; printf '%s\n' "$long"; exit 1; }
}
# Row of the progress line and its percentage, from a capture: exactly one row holds it.
progress_row() {
  local rows
  rows=$(printf '%s\n' "$1" | grep -n '%' || true)
  [ "$(printf '%s\n' "$rows" | grep -c .)" -eq 1 ] || { echo "not one progress row:"; printf '%s\n' "$1"; return 1; }
  printf '%s\n' "$rows" | sed -E 's/^([0-9]+):.*[^0-9]([0-9]+)%.*/\1 \2/'
}

start --port "$work/focuser" move 2500
seen=()
for _ in $(seq 40); do
  shot=$(screen)
  case "$shot" in *EXIT=*) break ;; esac
  case "$shot" in *%*) seen+=("$(progress_row "$shot")") ;; esac
  sleep 0.1
done
finished
shot=$(screen)
printf '%s\n' "$shot" | grep -q 'EXIT=0' || { echo "the move failed:"; printf '%s\n' "$shot"; exit 1; }
printf '%s\n' "$shot" | grep -Eq '^Final position +32500$' || { printf '%s\n' "$shot"; exit 1; }
final=$(progress_row "$shot")
# Nothing of a progress line wrapped onto the rows below it.
if printf '%s\n' "$shot" | grep -v '%' | grep -Eq 'left|steps/s|target'; then
  echo "a progress line wrapped:"; printf '%s\n' "$shot"; exit 1
fi
[ "${final#* }" = 100 ] || { echo "ended at ${final#* }%:"; printf '%s\n' "$shot"; exit 1; }
[ "${#seen[@]}" -ge 2 ] || { echo "progress seen ${#seen[@]} times"; exit 1; }
# Every redraw on the same row as the last, and the figure moving on.
first=${seen[0]}
for s in "${seen[@]}" "$final"; do
  [ "${s% *}" = "${final% *}" ] || { echo "progress moved from row ${first% *} to ${s% *}"; exit 1; }
done
[ "${first#* }" != 100 ] || { echo "no progress seen before the end"; exit 1; }

# Ctrl-C mid-move: the terminal's "^C" lands on the progress row itself.
start --port "$work/focuser" move -- -20000
for _ in $(seq 50); do screen | grep -q '%' && break; sleep 0.1; done
sleep 0.3
tmux -L "$server" send-keys -t "p$pane" C-c
finished
shot=$(screen)
printf '%s\n' "$shot" | grep -q 'EXIT=130' || { echo "Ctrl-C:"; printf '%s\n' "$shot"; exit 1; }
printf '%s\n' "$shot" | grep '%' | grep -q '\^C' || { echo "^C not on the progress row:"; printf '%s\n' "$shot"; exit 1; }
if printf '%s\n' "$shot" | grep -xq 'C'; then echo "^C wrapped:"; printf '%s\n' "$shot"; exit 1; fi

# A focuser that never answers: what is awaited is said within a second.
start --port "$work/silent" status
sleep 1.2
screen | grep -q "waiting for the focuser" || { echo "a silent wait:"; screen; exit 1; }
finished
screen | grep -q 'EXIT=1' || { screen; exit 1; }
fits "a silent focuser"

# Help, the check's rows and a long message, at the terminal's own width.
start --help
finished
fits "--help"
start help simulate
finished
fits "help simulate"
start --port "$work/focuser" check --quick
finished
screen | grep -q 'EXIT=0' || { echo "check:"; joined; exit 1; }
fits "check"
start --port "$work/no-such-focuser-at-the-end-of-a-rather-long-path" status
finished
fits "a missing port"
echo "ok"
