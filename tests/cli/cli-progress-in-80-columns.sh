#!/usr/bin/env bash
# A move followed in an 80-column terminal (a tmux pane): the progress line is
# redrawn in place on one row, never wrapped onto a second.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
command -v tmux >/dev/null || { echo "no tmux: skipped"; exit 77; }
work=$(mktemp -d)
server="tovarin-progress-$$"
# tmux runs the pane through $SHELL, else the login shell, which for a service
# account such as nobody is nologin: the pane would close at once.
export SHELL=$BASH
sim=
cleanup() {
  tmux -L "$server" kill-server 2>/dev/null || true
  [ -z "$sim" ] || { kill -INT "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"${host[@]}" simulate --link "$work/focuser" --speed 1000 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done

printf -v move '%q ' "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" move 2500
tmux -L "$server" -f /dev/null new-session -d -x 80 -y 24 "$move; echo EXIT=\$?; sleep 60"

screen() { tmux -L "$server" capture-pane -p -t 0; }
# Row of the progress line and its percentage, from a capture: exactly one row holds it.
progress_row() {
  local rows
  rows=$(printf '%s\n' "$1" | grep -n '%' || true)
  [ "$(printf '%s\n' "$rows" | grep -c .)" -eq 1 ] || { echo "not one progress row:"; printf '%s\n' "$1"; return 1; }
  printf '%s\n' "$rows" | sed -E 's/^([0-9]+):.*[^0-9]([0-9]+)%.*/\1 \2/'
}

seen=()
for _ in $(seq 40); do
  shot=$(screen)
  case "$shot" in *EXIT=*) break ;; esac
  case "$shot" in *%*) seen+=("$(progress_row "$shot")") ;; esac
  sleep 0.1
done
for _ in $(seq 100); do shot=$(screen); case "$shot" in *EXIT=*) break ;; esac; sleep 0.1; done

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
echo "ok"
