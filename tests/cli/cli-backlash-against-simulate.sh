#!/usr/bin/env bash
# move, goto and check with a backlash stored for the focuser, against a
# simulated focuser with that much play in its gears: where the draw tube,
# and so focus, really ends is what the simulator prints for each move.
# Arguments: the program, after the emulator that runs it on a cross build.
set -euo pipefail
host=("$@")
export COLUMNS=1000
work=$(mktemp -d)
sim=
trap '[ -z "$sim" ] || { kill -INT "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }; rm -rf "$work"' EXIT
fail() { echo "$1"; shift; for f in "$@"; do echo "--- $f"; cat "$f"; done; exit 1; }

"${host[@]}" --json simulate --link "$work/focuser" --speed 20000 --report-ms 20 --backlash 80 \
  >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done

printf '[Tovarin]\nBacklash = 80\n' >"$work/taken.ini"
printf '[Tovarin]\n' >"$work/none.ini"
printf '[Tovarin]\nBacklash = eighty\n' >"$work/bad.ini"
ends=0
tube=
# Sets `tube` to where the draw tube stopped after the next move the simulator ends.
tube_after() {
  ends=$((ends + 1))
  for _ in $(seq 100); do
    [ "$(grep -c '"tube"' "$work/sim.out" || true)" -ge "$ends" ] && break
    sleep 0.05
  done
  tube=$(grep '"tube"' "$work/sim.out" | sed -n "${ends}p" | sed 's/.*"tube":\([0-9]*\).*/\1/')
}
# Runs goto with the settings file given, and sets `tube` to the draw tube's
# place after its last move (a move past the target and back ends twice).
reach() {
  local settings=$1 target=$2 legs=$3
  "${host[@]}" --settings "$work/$settings" --port "$work/focuser" goto "$target" >"$work/out" 2>&1 ||
    fail "goto $target with $settings failed" "$work/out"
  grep -Eq "^Final position +$target$" "$work/out" || fail "goto $target did not end there" "$work/out"
  for _ in $(seq "$legs"); do tube_after; done
}

# The same target from above and from below: one place of the tube with the
# play taken up, the play apart without.
reach taken.ini 31000 1
reach taken.ini 30000 2
above=$tube
grep -Eq '^Via +29920$' "$work/out" || fail "no stop past the target said" "$work/out"
reach taken.ini 29000 2
reach taken.ini 30000 1
below=$tube
[ "$above" = "$below" ] || fail "with the backlash taken up the tube ended at $above and $below" "$work/sim.out"

reach none.ini 31000 1
reach none.ini 30000 1
above=$tube
reach none.ini 29000 1
reach none.ini 30000 1
below=$tube
[ $((above - below)) -eq 80 ] || fail "without it the tube ended at $above and $below" "$work/sim.out"

# A relative move takes it up too, and --json says so.
json=$("${host[@]}" --json --settings "$work/taken.ini" --port "$work/focuser" move -- -500)
tube_after
tube_after
[ "$json" = '{"target":29500,"backlash":80,"via":29420,"position":29500,"moving":false}' ] ||
  { echo "unexpected move: $json"; exit 1; }

# Near the inner limit the overshoot is cut there, and the warning says so.
reach taken.ini 40 2
grep -q "backlash approach was cut to 40 of 80 steps at the limit 0" "$work/out" ||
  fail "no word of the cut approach" "$work/out"

# A value that makes no sense is said, and the move goes straight.
reach bad.ini 30000 1
grep -q "Backlash = eighty in the settings file: not a whole number of steps; 0 is used" "$work/out" ||
  fail "no word of the bad value" "$work/out"

# Each focuser's backlash is its own: one stored for focuser 1 is taken up
# by --device 1 and not by focuser 0's moves.
printf '[Tovarin]\n[Tovarin.1]\nBacklash = 80\n' >"$work/second.ini"
"${host[@]}" --settings "$work/second.ini" --device 1 --port "$work/focuser" goto 29000 >"$work/out" 2>&1 ||
  fail "goto with --device 1 failed" "$work/out"
tube_after
tube_after
grep -Eq '^Via +28920$' "$work/out" || fail "focuser 1's backlash was not taken up" "$work/out"
"${host[@]}" --settings "$work/second.ini" --port "$work/focuser" goto 30000 >"$work/out" 2>&1 ||
  fail "goto 30000 failed" "$work/out"
tube_after
"${host[@]}" --settings "$work/second.ini" --port "$work/focuser" goto 29000 >"$work/out" 2>&1 ||
  fail "goto 29000 failed" "$work/out"
tube_after
! grep -q '^Via' "$work/out" || fail "focuser 0 took up focuser 1's backlash" "$work/out"

# The check has a row of its own for it.
"${host[@]}" --settings "$work/taken.ini" --port "$work/focuser" check --quick >"$work/check" 2>&1 ||
  fail "the check failed" "$work/check"
grep -Eq '^backlash taken up +pass +80 steps, ends outward' "$work/check" || fail "no backlash row" "$work/check"
"${host[@]}" --settings "$work/none.ini" --port "$work/focuser" check --quick >"$work/check" 2>&1 ||
  fail "the check failed" "$work/check"
grep -Eq '^backlash taken up +info +none stored' "$work/check" || fail "no backlash row" "$work/check"
echo "backlash against simulate: all passed"
