#!/usr/bin/env bash
# tovarin-host simulate in one process, move and status from another, as a
# user on a bench would run them.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
# Messages on one line each, for grep: the wrapping has a test of its own.
export COLUMNS=1000
work=$(mktemp -d)
fsim=
# Every simulator this test started ends with it, a failing case's too: one
# left running keeps whatever the test was given open (a lock's descriptor, say).
trap 'kill "$sim" $fsim 2>/dev/null || true; wait "$sim" $fsim 2>/dev/null || true; rm -rf "$work"' EXIT

"${host[@]}" simulate --link "$work/focuser" --speed 2000 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done

run() { "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" "$@"; }

run move 500 >"$work/move.out"
grep -q '^position ' "$work/move.out" || { echo "no progress shown:"; cat "$work/move.out"; exit 1; }
grep -Eq '^Final position +30500$' "$work/move.out" || { echo "bad final position:"; cat "$work/move.out"; exit 1; }

json=$(run --json status)
[ "$json" = '{"linked":true,"position":30500,"minimum":0,"maximum":60000,"temperature":12.5,"moving":false}' ] ||
  { echo "unexpected status: $json"; exit 1; }

# A stop mid-move (Ctrl-C, the SSH session dropping, SIGQUIT, SIGTERM) halts
# the focuser before the program exits with 128 + the signal.
for signal in INT:130 HUP:129 QUIT:131 TERM:143; do
  name=${signal%%:*}
  want=${signal##*:}
  "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" move 20000 >"$work/long.out" 2>&1 &
  mover=$!
  for _ in $(seq 100); do grep -q '^position ' "$work/long.out" && break; sleep 0.1; done
  sleep 0.3
  kill -"$name" "$mover"
  status=0
  wait "$mover" || status=$?
  [ "$status" -eq "$want" ] || { echo "SIG$name mid-move exited $status"; cat "$work/long.out"; exit 1; }
  grep -q "Halted (the program was asked to stop)" "$work/long.out" || { cat "$work/long.out"; exit 1; }
  halted=$(run --json status)
  case "$halted" in *'"moving":false'*) ;; *) echo "still moving after SIG$name: $halted"; exit 1 ;; esac
  sleep 0.3
  again=$(run --json status)
  [ "$again" = "$halted" ] || { echo "the focuser kept moving after SIG$name: $halted then $again"; exit 1; }
  run goto 30500 >/dev/null
done

if run goto 99999 2>"$work/err"; then echo "goto outside the range succeeded"; exit 1; fi
grep -q 'outside 0 to 60000' "$work/err" || { cat "$work/err"; exit 1; }

# The stored setting was never touched by --port.
[ ! -e "$work/settings.ini" ] || { echo "settings written by --port"; exit 1; }

# A settings file that makes no sense is named with its line, and left as it was.
printf '[Tovarin]\nPortName /dev/ttyUSB0\n' >"$work/bad.ini"
cp "$work/bad.ini" "$work/bad.copy"
if "${host[@]}" --settings "$work/bad.ini" port /dev/ttyS0 2>"$work/err"; then echo "bad settings accepted"; exit 1; fi
grep -q "bad.ini:2: expected key = value" "$work/err" || { cat "$work/err"; exit 1; }
cmp -s "$work/bad.ini" "$work/bad.copy" || { echo "bad settings file was changed"; exit 1; }

# An interrupted move says so in its JSON.
"${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" --json move 20000 >"$work/int.json" 2>/dev/null &
mover=$!
sleep 0.8
kill -INT "$mover"
wait "$mover" || true
grep -q '"interrupted":true' "$work/int.json" || { echo "no interrupted in: $(cat "$work/int.json")"; exit 1; }
grep -q '"halted":true' "$work/int.json" || { echo "no halted in: $(cat "$work/int.json")"; exit 1; }
run goto 30500 >/dev/null

# move checks what goto checks: a target beyond the limits is refused, unless forced.
if run move 999999 2>"$work/err"; then echo "move beyond the maximum went ahead"; exit 1; fi
grep -q 'outside 0 to 60000' "$work/err" || { cat "$work/err"; exit 1; }

kill -INT "$sim"
status=0
wait "$sim" || status=$?
[ "$status" -eq 130 ] || { echo "simulate stopped by Ctrl-C exited $status"; exit 1; }
[ ! -e "$work/focuser" ] || { echo "simulate left its link behind"; exit 1; }

# Focusers that misbehave: each move fails with exit 1, says why, and halts.
faulty() {
  "${host[@]}" simulate --link "$work/faulty" --speed 2000 --fault "$1" >"$work/faulty.out" 2>&1 &
  fsim=$!
  for _ in $(seq 50); do [ -e "$work/faulty" ] && break; sleep 0.1; done
}
# SIGTERM, as a service manager stops it: 128 + 15.
stop_faulty() {
  kill -TERM "$fsim"
  local status=0
  wait "$fsim" || status=$?
  [ "$status" -eq 143 ] || { echo "simulate stopped by SIGTERM exited $status"; exit 1; }
}
for case in "wrong-way:300:the wrong way" "stuck:300:ended at 30000, not at 30300" \
            "hang-up:3000:went away"; do
  fault=${case%%:*}
  rest=${case#*:}
  steps=${rest%%:*}
  says=${rest#*:}
  faulty "$fault"
  status=0
  "${host[@]}" --settings "$work/settings.ini" --port "$work/faulty" move "$steps" >"$work/f.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || { echo "$fault: move exited $status"; cat "$work/f.out"; exit 1; }
  grep -q "$says" "$work/f.out" || { echo "$fault: expected '$says'"; cat "$work/f.out"; exit 1; }
  # What a code means is said once, however many messages carry it.
  if [ "$fault" = hang-up ] && [ "$(grep -c 'went away' "$work/f.out")" -ne 1 ]; then
    echo "hang-up: said more than once"; cat "$work/f.out"; exit 1
  fi
  stop_faulty
done

# A driver call blocked on a silent focuser gives way to Ctrl-C at once.
faulty silent
"${host[@]}" --settings "$work/settings.ini" --port "$work/faulty" status >"$work/s.out" 2>&1 &
waiter=$!
sleep 0.5
started=$(date +%s%N)
kill -INT "$waiter"
status=0
wait "$waiter" || status=$?
took=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$status" -eq 130 ] || { echo "status against a silent focuser exited $status"; cat "$work/s.out"; exit 1; }
[ "$took" -lt 1500 ] || { echo "Ctrl-C took $took ms to be heard"; exit 1; }
stop_faulty
echo "ok"
