#!/usr/bin/env bash
# tovarin-host.exe, with the Tovarin.dll beside it, against the simulated
# focuser of a Linux build on a pseudo-terminal that wine shows as COM9: the
# commands a person runs on the bench, a stop mid-move, a focuser that goes
# away mid-move, and `serve` answered over HTTP and discovery from Linux.
#
#   host-under-wine.sh WINE TOVARIN-HOST.EXE LINUX-TOVARIN-HOST WORK
#
# Its own WINEPREFIX in WORK, since it edits wine's registry and restarts
# wine's server (whose stderr, which floods on a hang-up, goes to a file).
# Exit 77 (skipped) where wine or the Linux program is missing.
set -uo pipefail
wine=$1 exe=$2 linux=$3 work=$4
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null; then
  echo "skipped: wine is not installed"; exit 77
fi
if [ ! -x "$linux" ]; then
  echo "skipped: no Linux tovarin-host at $linux for the simulated focuser (build the default preset first)"
  exit 77
fi
if ! command -v curl >/dev/null || ! command -v python3 >/dev/null; then
  echo "skipped: curl and python3 are needed to play the Alpaca client"; exit 77
fi

rm -rf "$work" && mkdir -p "$work"
# Wine hands a program its command line in the letters of this locale.
export LC_ALL=C.UTF-8
. "$(dirname "$0")/wine-com-port.sh"
link="$work/focuser"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "pass: $*"; }

sim=""
start_simulator() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  "$linux" simulate --link "$link" "$@" >"$work/simulator.log" 2>&1 &
  sim=$!
  for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
}
stop_all() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  stop_wine
}
trap stop_all EXIT

start_simulator
wine_with_com_port "$wine" "$work" COM9 "$link"

settings="Z:$work/settings.ini"
host() { "$wine" "$exe" --settings "$settings" "$@"; }
# Through a file, not a pipe: wine's helper processes can inherit a pipe and
# hold it open after the program has ended.
run() {
  host "$@" >"$work/last.out" 2>&1 </dev/null
  local rc=$?
  out=$(<"$work/last.out")
  return $rc
}
# The last output on one line, as a message wrapped at 80 columns reads.
flat() { tr -d '\r' <<<"$out" | tr -s ' \n' '  '; }

run info && [[ $out == *"Tovarin Focuser"* ]] && pass info || fail "info: $out"
run ports && [[ $out == *"  COM9"* ]] && pass "ports lists COM9" || fail "ports: $out"
run port COM9 || fail "port COM9: $out"
run ports && [[ $out == *"* COM9"* ]] && pass "ports marks the stored COM9" || fail "ports: $out"
run status && [[ $out == *"Linked         yes"* && $out == *"12.5 °C"* ]] \
  && pass status || fail "status: $out"
run move 500 && [[ $out == *"Final position 30500"* ]] && pass "move 500" || fail "move: $out"
run goto 30000 && [[ $out == *"Final position 30000"* ]] && pass "goto 30000" || fail "goto: $out"
run --trace temp && [[ $out == *"> ?T#"* && $out == *"< T25#"* ]] \
  && pass "--trace temp" || fail "--trace temp: $out"
run check --quick && [[ $out == *"Passed         yes"* ]] && ! [[ $out == *FAIL* ]] \
  && pass "check: every row passes" || fail "check: $out"

# Names Windows keeps for devices of its own are no ports, stored or opened
# (AUX opens COM1, CON the console); other spellings of COM9 are COM9.
for name in CON NUL AUX LPT1 nul.txt; do
  run port "$name"; rc=$?
  [ "$rc" = 2 ] && [[ $(flat) == *"not a serial port"* ]] \
    && pass "port $name is refused" || fail "port $name: exit $rc: $out"
  run --trace --port "$name" status; rc=$?
  [ "$rc" = 2 ] && [[ $(flat) == *"not a serial port"* ]] && ! [[ $out == *"= open"* ]] \
    && pass "--port $name opens nothing" || fail "--port $name: exit $rc: $out"
done
for command in check serve; do
  timeout 30 "$wine" "$exe" --settings "$settings" --trace --port AUX "$command" \
    >"$work/last.out" 2>&1 </dev/null
  rc=$?
  out=$(<"$work/last.out")
  [ "$rc" = 2 ] && [[ $(flat) == *"not a serial port"* ]] && ! [[ $out == *"= open"* ]] \
    && pass "--port AUX $command opens nothing" || fail "--port AUX $command: exit $rc: $out"
done
for name in COM9: //./COM9 com9; do
  run port "$name" && [[ $out == *"Port           COM9"* ]] && grep -q "= COM9" "$work/settings.ini" \
    && pass "port $name stores COM9" || fail "port $name: $out"
  run --trace --port "$name" status && [[ $out == *"= open COM9 "* && $out == *"Linked         yes"* ]] \
    && pass "--port $name opens COM9" || fail "--port $name status: $out"
done

# What Windows shows of a Linux path under Z:, with its own separators.
winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }

# Names outside ASCII, as Windows hands them in (UTF-16), in the settings
# file's path and in the plug-in's.
for name in "Jürgen Ödön" "Иван" "Zoë Müller"; do
  mkdir -p "$work/plugins/$name" && cp "$(dirname "$exe")/Tovarin.dll" "$work/plugins/$name/"
  "$wine" "$exe" --settings "$(winpath "$work/$name/settings.ini")" port COM9 \
    >"$work/last.out" 2>&1 </dev/null
  rc=$?
  if [ "$rc" = 0 ] && grep -qs "COM9" "$work/$name/settings.ini"; then
    pass "--settings in a folder named $name"
  else
    fail "--settings in $name: exit $rc, folders $(ls "$work" | tr '\n' ' '): $(cat "$work/last.out")"
  fi
  # Wide enough for the whole path on one line.
  COLUMNS=500 run --plugin "$(winpath "$work/plugins/$name/Tovarin.dll")" info \
    && [[ $out == *"plugins\\$name\\Tovarin.dll"* ]] \
    && pass "--plugin in a folder named $name" || fail "--plugin in $name: $out"
done

# The plug-in's path as Windows names it in full, however it was given.
COLUMNS=500 run --plugin "Z:$work/plugins/x/../Zoë Müller/./Tovarin.dll" info \
  && [[ $out == *"Plug-in        $(winpath "$work/plugins/Zoë Müller/Tovarin.dll")"* ]] \
  && pass "info shows the plug-in's full path" || fail "info: $out"
# A program copied on its own says how to point at a plug-in.
mkdir -p "$work/alone" && cp "$exe" "$work/alone/"
COLUMNS=500 "$wine" "$work/alone/$(basename "$exe")" --settings "$settings" info \
  >"$work/last.out" 2>&1 </dev/null
rc=$?
out=$(<"$work/last.out")
[ "$rc" = 1 ] && [[ $(flat) == *"--plugin PATH"* && $out == *"alone\Tovarin.dll"* ]] \
  && pass "a program without its plug-in says to name one with --plugin" || fail "alone: exit $rc: $out"

run /? && [[ $out == *"Usage: tovarin-host"* && $out == *"status"* ]] \
  && pass "/? gives the overview" || fail "/?: $out"
run port /? && [[ $out == *"Usage: tovarin-host port"* ]] \
  && pass "port /? gives the command's help" || fail "port /?: $out"

# In a console (the script's pseudo-terminal, which wine makes one of),
# "°C" as itself: the byte-wise write of the C runtime shows "Â°C".
if command -v script >/dev/null; then
  script -qec "'$wine' '$exe' --settings '$(winpath "$work/settings.ini")' status" /dev/null \
    </dev/null >"$work/console.out" 2>&1
  shown=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console.out" | tr -d '\r' | grep -a Temperature)
  [[ $shown == *"12.5 °C" ]] && pass "a console shows °C" || fail "in a console: $shown"
else
  echo "note: script (util-linux) is missing: the console's °C is not checked"
fi

# Ctrl-C mid-move (wine hands SIGINT to the console handler as CTRL_C_EVENT):
# the halt goes out, and the program ends as Windows programs stopped so do.
host --trace move 5000 >"$work/stopped.out" 2>"$work/stopped.trace" &
runner=$!
for _ in $(seq 100); do grep -q "CO 5000#" "$work/stopped.trace" 2>/dev/null && break; sleep 0.05; done
sleep 0.5
for pid in $(pgrep -f "tovarin-host.exe --settings $settings --trace move 5000"); do kill -INT "$pid"; done
wait "$runner"; rc=$?
# 0xC000013A, of which a Linux parent sees the low byte.
if [ "$rc" = 58 ] && grep -q "> CH#" "$work/stopped.trace" && grep -q "Halted" "$work/stopped.out"; then
  pass "Ctrl-C mid-move halts (CH# on the wire), exit 0xC000013A"
else
  fail "Ctrl-C: exit $rc; $(cat "$work/stopped.out")"
fi

# The focuser goes away mid-move: the hang-up is said at once, never a time-out loop.
start_simulator --fault hang-up
started=$(date +%s)
timeout 60 "$wine" "$exe" --settings "$settings" move 3000 >"$work/last.out" 2>&1 </dev/null
rc=$?
out=$(<"$work/last.out")
took=$(( $(date +%s) - started ))
if [ "$rc" = 1 ] && [[ $out == *"error 304"* ]] && ! [[ $out == *"209"* ]] && [ "$took" -lt 10 ]; then
  pass "a hang-up mid-move ends with the hang-up message (${took} s)"
else
  fail "hang-up: exit $rc after ${took} s: $out"
fi

# serve, answered over HTTP from Linux, and discovery on 127.0.0.1, on a
# free port of its own: 32227 is shared by every Alpaca server on this
# machine, and a question sent to it reaches only one of them.
start_simulator
dport=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
host serve --listen 127.0.0.1:0 --discovery-port "$dport" >"$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q "^Ctrl-C" "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
port=$(tr -d '\r' <"$work/serve.out" | sed -n 's/^HTTP port *\([0-9]*\)$/\1/p')
base="http://127.0.0.1:$port/api/v1/focuser/0"
get() { curl -s --max-time 5 "$base/$1?ClientID=1&ClientTransactionID=2"; }
put() { curl -s --max-time 5 -X PUT -d "ClientID=1&ClientTransactionID=2&$2" "$base/$1"; }
if [ -z "$port" ]; then
  fail "serve did not start: $(cat "$work/serve.out")"
else
  put connect "" >/dev/null
  for _ in $(seq 50); do [[ $(get connected) == *'"Value":true'* ]] && break; sleep 0.1; done
  [[ $(get connected) == *'"Value":true'* ]] && pass "serve: connect" || fail "serve: connect: $(get connected)"
  # A second server on the port the first holds fails at once, saying why.
  timeout 30 "$wine" "$exe" --settings "$settings" serve --listen "127.0.0.1:$port" \
    --discovery-port 0 >"$work/second.out" 2>&1 </dev/null
  rc=$?
  second=$(tr -d '\r' <"$work/second.out")
  if [ "$rc" = 1 ] && [[ $second == *"the port is taken"* && $second == *"--listen"* ]]; then
    pass "a second serve on port $port says the port is taken"
  else
    fail "a second serve on port $port: exit $rc: $second"
  fi
  answer=$(put move "Position=35000")
  [[ $answer == *'"ErrorNumber":0'* ]] || fail "serve: move: $answer"
  sleep 0.3
  [[ $(get ismoving) == *'"Value":true'* ]] && pass "serve: ismoving during a move" \
    || fail "serve: ismoving: $(get ismoving)"
  answer=$(put halt "")
  [[ $answer == *'"ErrorNumber":0'* ]] || fail "serve: halt: $answer"
  for _ in $(seq 50); do [[ $(get ismoving) == *'"Value":false'* ]] && break; sleep 0.1; done
  position=$(get position | sed -n 's/.*"Value":\([0-9]*\).*/\1/p')
  if [[ $(get ismoving) == *'"Value":false'* ]] && [ -n "$position" ] && [ "$position" -lt 34000 ]; then
    pass "serve: halt stops the move at $position"
  else
    fail "serve: after halt: $(get ismoving) at $position"
  fi
  if grep -q "^Discovery *yes" "$work/serve.out"; then
    reply=$(python3 - "$dport" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"alpacadiscovery1", ("127.0.0.1", int(sys.argv[1])))
try:
    print(s.recvfrom(1024)[0].decode())
except OSError:
    print("no reply")
EOF
)
    [[ $reply == *"\"AlpacaPort\":$port"* || $reply == *"\"AlpacaPort\": $port"* ]] \
      && pass "discovery on 127.0.0.1 gives port $port" || fail "discovery: $reply"
  else
    echo "note: discovery's port is taken on this machine (another Alpaca server): not checked"
  fi
  for pid in $(pgrep -f "tovarin-host.exe --settings $settings serve"); do kill -INT "$pid"; done
  wait "$server"; rc=$?
  [ "$rc" = 58 ] && pass "serve ends on Ctrl-C with 0xC000013A" || fail "serve: exit $rc"
fi

if [ "$failures" -gt 0 ]; then
  echo "host-under-wine: $failures FAILED"
  exit 1
fi
echo "host-under-wine: all passed"
