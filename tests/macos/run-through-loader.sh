#!/usr/bin/env bash
# Runs tovarin-host's demo or check through libTovarin.dylib, the Mach-O
# loader preloaded into the program, and fails unless the slice of the
# program's CPU was the one loaded and the session ended well.
# Arguments: demo|check, the loader, the dylib, a tovarin-host for the
# simulated focuser, then the tovarin-host to test (after qemu and its
# options for the arm64 slice).
set -euo pipefail
what=$1 loader=$2 dylib=$3 simulator=$4
shift 4
host=("$@")
program=${host[${#host[@]}-1]}
if [ ! -x "$program" ]; then
  echo "skipped: $program does not exist; build it first (for arm64: cmake --workflow --preset linux-aarch64)"
  exit 0
fi
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
sim=

# qemu-user passes the guest's environment with -E; the program itself gets it plainly.
case "${host[0]##*/}" in
  qemu-*) env=("${host[0]}" -E LD_PRELOAD="$loader" -E MACHO_LOADER_VERBOSE=1)
          host=("${host[@]:1}") ;;
  *) env=(env LD_PRELOAD="$loader" MACHO_LOADER_VERBOSE=1) ;;
esac

case "$what" in
  demo)
    "${env[@]}" "${host[@]}" --plugin "$dylib" demo >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    grep -q "Demo complete: every step went as expected." "$work/out" || { cat "$work/out"; exit 1; }
    ;;
  check)
    "$simulator" simulate --link "$work/focuser" >"$work/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done
    "${env[@]}" "${host[@]}" --plugin "$dylib" --settings "$work/settings.ini" \
      --port "$work/focuser" check --quick >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    ;;
  *) echo "demo or check, not $what"; exit 2 ;;
esac
grep -q "^macho-loader: .* slice mapped at" "$work/out" || { echo "the loader did not load $dylib:"; cat "$work/out"; exit 1; }
cat "$work/out"
