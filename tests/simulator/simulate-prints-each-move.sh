#!/usr/bin/env bash
# tovarin-host simulate's own lines, as a test or a person at the bench reads
# them: where the motor and the draw tube stopped at the end of each move,
# the sensor drifting, and the line going dead said as it happens.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
export COLUMNS=1000
work=$(mktemp -d)
sim=
stop_sim() {
  [ -z "$sim" ] || { kill -INT "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  sim=
}
trap 'stop_sim; rm -rf "$work"' EXIT
fail() { echo "$1"; shift; for f in "$@"; do echo "--- $f"; cat "$f"; done; exit 1; }

start_sim() {
  stop_sim
  rm -f "$work/focuser"
  "${host[@]}" simulate --link "$work/focuser" --speed 5000 --report-ms 20 "$@" >"$work/sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done
}
run() { "${host[@]}" --settings "$work/settings.ini" --port "$work/focuser" "$@"; }
# Waits for the simulator's output to hold `count` lines matching a pattern.
await() {
  for _ in $(seq 100); do
    [ "$(grep -c -- "$1" "$work/sim.out" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "simulate never printed $2 lines of '$1'" "$work/sim.out"
}
# The last move's end, as the simulator printed it.
last_end() { await '"motor"' "$1"; grep '"motor"' "$work/sim.out" | sed -n "${1}p"; }

# With play in the gears, one target reached from above and from below leaves
# the draw tube the play apart; reached from below both times, in one place.
start_sim --backlash 80 --json
# The link appears a moment before the line that names it.
await '"link"' 1
head -n 1 "$work/sim.out" | grep -q '^{"device":"[^"]*","link":"[^"]*"}$' || fail "no start object" "$work/sim.out"
n=0
for case in "31000:30920" "30000:30000" "29000:29000" "30000:29920" \
            "31000:30920" "29920:29920" "30000:29920"; do
  target=${case%%:*}
  tube=${case##*:}
  run goto "$target" >"$work/out" 2>&1 || fail "goto $target failed" "$work/out"
  n=$((n + 1))
  [ "$(last_end $n)" = "{\"motor\":$target,\"tube\":$tube}" ] ||
    fail "goto $target: expected the tube at $tube" "$work/sim.out"
done
# A move stopped midway ends where the focuser stood, the driver's count the motor's.
run move 20000 >"$work/out" 2>&1 &
mover=$!
for _ in $(seq 100); do grep -q '^position ' "$work/out" && break; sleep 0.05; done
sleep 0.2
kill -INT "$mover"
wait "$mover" || true
n=$((n + 1))
halted=$(last_end $n)
at=$(run --json status | sed -n 's/.*"position":\([0-9]*\).*/\1/p')
[ "$halted" = "{\"motor\":$at,\"tube\":$((at - 80))}" ] ||
  fail "a halted move: $halted, the focuser at $at" "$work/sim.out"
[ "$(grep -vc '^{.*}$' "$work/sim.out" || true)" -eq 0 ] || fail "a line that is no JSON object" "$work/sim.out"

# For people, one line for each.
start_sim
run move 500 >/dev/null
await '^Move done: motor 30500, draw tube 30500$' 1

# The sensor's reading moves over time, either way.
for drift in 60 -60; do
  start_sim --temperature-drift "$drift"
  first=$(run --json temp | sed -n 's/.*"temperature":\([-0-9.]*\).*/\1/p')
  sleep 1.5
  second=$(run --json temp | sed -n 's/.*"temperature":\([-0-9.]*\).*/\1/p')
  moved=$(awk -v a="$first" -v b="$second" -v d="$drift" 'BEGIN { print ((b - a) * d > 0) }')
  [ "$moved" = 1 ] || fail "--temperature-drift $drift: $first then $second"
done

# The line going dead is said at once, with what happens next, and the move
# it cut short.
for json in "" --json; do
  start_sim --fault hang-up $json
  run move 3000 >"$work/out" 2>&1 && fail "a move over a dead line succeeded" "$work/out"
  if [ -z "$json" ]; then
    await '^The line went dead (--fault hang-up) and stays so; Ctrl-C stops the simulator\.$' 1
    await '^Move cut off by the hang-up: motor [0-9]*, draw tube [0-9]*$' 1
  else
    await '^{"hungUp":true}$' 1
    await '^{"motor":[0-9]*,"tube":[0-9]*}$' 1
  fi
  stop_sim
done
echo ok
