#!/usr/bin/env bash
# move, goto, status and halt against the simulated focuser's motion faults,
# as a user at the bench meets them: a move that does not arrive fails and is
# never driven further, a focuser past its target is halted at once, and a
# focuser still moving from a program killed mid-move is called moving.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
work=$(mktemp -d)
sim=
stop_sim() { [ -z "$sim" ] || { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }; sim=; }
trap 'stop_sim; rm -rf "$work"' EXIT

# A simulated focuser with the faults given, at 30000 of 60000, 500 steps/s, a report every 100 ms.
start_sim() {
  stop_sim
  rm -f "$work/focuser"
  "${host[@]}" simulate --link "$work/focuser" "$@" >"$work/sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done
}
run() { "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" "$@"; }
position() { run --json status | sed -n 's/.*"position":\([0-9]*\).*/\1/p'; }
fail() { echo "$1"; shift; for f in "$@"; do echo "--- $f"; cat "$f"; done; exit 1; }
# A move followed from a program killed with SIGKILL; the port is free again
# once the simulator has seen the program's end of the line close.
killed_move() {
  "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" move "$1" >/dev/null 2>&1 &
  local mover=$!
  sleep 0.5
  kill -KILL "$mover"
  wait "$mover" 2>/dev/null || true
  for _ in $(seq 50); do
    run temp >/dev/null 2>&1 && return 0
    sleep 0.05
  done
}

# Past the target: halted as soon as it is seen past, never said to be at the target after.
start_sim --fault overshoot
status=0
run move 1000 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "overshoot: exit $status" "$work/out" "$work/err"
grep -q "Halted (it went past its target)" "$work/out" || fail "overshoot: no halt" "$work/out" "$work/err"
grep -q "went past its target 31000" "$work/err" || fail "overshoot: no reason" "$work/out" "$work/err"
at=$(position)
[ "$at" -gt 31000 ] && [ "$at" -le 31150 ] || fail "overshoot: halted at $at, not just past 31000" "$work/out"
sleep 0.3
[ "$(position)" = "$at" ] || fail "overshoot: the focuser went on after the halt"

# "DONE" without a step, and the wrong way: fail, and nothing more is sent.
start_sim --fault stuck
status=0
run move 1000 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "stuck: exit $status" "$work/out" "$work/err"
grep -q "not at 31000" "$work/err" || fail "stuck: no reason" "$work/err"
[ "$(position)" = 30000 ] || fail "stuck: moved"

start_sim --fault wrong-way
status=0
run move 1000 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "wrong-way: exit $status" "$work/out" "$work/err"
grep -q "wrong way" "$work/err" || fail "wrong-way: no reason" "$work/err"
at=$(position)
[ "$at" -ge 29800 ] && [ "$at" -lt 30000 ] || fail "wrong-way: halted at $at" "$work/out"

# A goto farther than the driver's largest move goes in legs, each no longer
# than it takes, to the very position asked; one forced beyond a limit ends
# at that limit, as promised.
start_sim --maximum 5000000 --position 0 --speed 1000000
run goto 3000000 >"$work/out" 2>"$work/err" || fail "goto 3000000: exit $?" "$work/out" "$work/err"
grep -Eq '^Final position +3000000$' "$work/out" || fail "goto 3000000: not there" "$work/out"
# The simulator prints each move's end from a thread of its own.
for _ in $(seq 20); do [ "$(grep -c '^Move done' "$work/sim.out")" -ge 4 ] && break; sleep 0.05; done
[ "$(grep -c '^Move done' "$work/sim.out")" -eq 4 ] || fail "goto 3000000: not in four legs" "$work/sim.out"
grep -q '^Move done: motor 999999,' "$work/sim.out" || fail "goto 3000000: a first leg of another length" "$work/sim.out"
start_sim --speed 1000000
run goto --force 2000000 >"$work/out" 2>"$work/err" || fail "goto --force 2000000: exit $?" "$work/out" "$work/err"
grep -Eq '^Target +60000$' "$work/out" || fail "goto --force 2000000: promised another target" "$work/out"
grep -q "stops at its limit, 60000" "$work/err" || fail "goto --force 2000000: no limit said" "$work/err"
grep -Eq '^Final position +60000$' "$work/out" || fail "goto --force 2000000: not at the limit" "$work/out"

# A focuser still moving from a program killed mid-move: status says so, a
# halt stops it and says where.
start_sim
killed_move 5000
json=$(run --json status)
case "$json" in *'"moving":true'*) ;; *) fail "status after a killed move: $json" ;; esac
# A move is started only on a focuser seen standing: one still moving is
# said to move, and halt named, with nothing sent.
for command in "move 100" "goto 30000"; do
  status=0
  run $command >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "$command on a moving focuser: exit $status" "$work/out" "$work/err"
  grep -q "the focuser is moving" "$work/err" || fail "$command: not said to move" "$work/err"
  grep -q "'tovarin-host halt' stops it" "$work/err" || fail "$command: halt not named" "$work/err"
  grep -Eq '^Moving +yes$' "$work/out" || fail "$command: not shown moving" "$work/out"
  ! grep -q "^Target" "$work/out" || fail "$command: a move was promised" "$work/out"
done
json=$(run --json move 100 2>/dev/null || true)
case "$json" in *'"moving":true'*) ;; *) fail "move on a moving focuser, as JSON: $json" ;; esac
run halt >"$work/out" 2>"$work/err" || fail "halt after a killed move failed" "$work/out" "$work/err"
grep -Eq '^Moving +no$' "$work/out" || fail "halt: not standing" "$work/out"
at=$(position)
sleep 0.3
[ "$(position)" = "$at" ] || fail "halt: the focuser went on"
json=$(run --json status)
case "$json" in *'"moving":false'*) ;; *) fail "status after the halt: $json" ;; esac

# A focuser that ignores the halt is never called standing.
start_sim --fault ignore-halt
killed_move 5000
status=0
run halt >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "ignore-halt: halt exit $status" "$work/out" "$work/err"
grep -Eq '^Moving +yes$' "$work/out" || fail "ignore-halt: called standing" "$work/out"
grep -q "moved on" "$work/err" || fail "ignore-halt: no warning" "$work/err"
echo "all fault runs behaved"
