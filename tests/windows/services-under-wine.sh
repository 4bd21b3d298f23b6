#!/usr/bin/env bash
# tovarin-host's services built for Windows, under wine: the serial port
# contract over Win32SerialPort on a COM port that is a Linux
# pseudo-terminal, its device played by serial-line-relay.py, and the
# settings file's own tests.
#
#   services-under-wine.sh WINE TESTS.EXE WORK
#
# Its own WINEPREFIX in WORK, since it maps COM9 in wine's registry and
# restarts wine's server. Exit 77 (skipped) where wine or python3 is missing.
set -uo pipefail
# Root passes a Linux program's exclusive hold on a line (TIOCEXCL) by
# CAP_SYS_ADMIN alone: without it, as for every user, wine meets the hold as
# a held port (and the test of one runs rather than skips).
if [ -z "${TOVARIN_NO_SYS_ADMIN:-}" ] && setpriv --bounding-set -sys_admin true 2>/dev/null; then
  TOVARIN_NO_SYS_ADMIN=1 exec setpriv --bounding-set -sys_admin "$0" "$@"
fi
wine=$1 exe=$2 work=$3
here=$(dirname "$0")
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null; then
  echo "skipped: wine is not installed"; exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "skipped: python3 is needed to play the device on the COM line"; exit 77
fi

rm -rf "$work" && mkdir -p "$work"
. "$here/wine-com-port.sh"
link="$work/line"
relay=""
stop_all() {
  [ -n "$relay" ] && kill "$relay" 2>/dev/null
  stop_wine
}
trap stop_all EXIT

python3 "$here/serial-line-relay.py" "$link" "$work/relay-port" 2>"$work/relay.log" &
relay=$!
for _ in $(seq 100); do [ -s "$work/relay-port" ] && [ -L "$link" ] && break; sleep 0.05; done
if ! [ -s "$work/relay-port" ]; then
  echo "FAIL: the serial-line relay did not start: $(cat "$work/relay.log")"; exit 1
fi
wine_with_com_port "$wine" "$work" COM9 "$link"
# A network share for the settings file's tests: wine shows what its
# dosdevices/unc/SERVER/SHARE leads to as \\SERVER\SHARE.
mkdir -p "$work/share" "$WINEPREFIX/dosdevices/unc/localhost"
ln -s "$work/share" "$WINEPREFIX/dosdevices/unc/localhost/tovarin-share"

TOVARIN_TEST_COM_PORT=COM9 TOVARIN_TEST_COM_RELAY=$(<"$work/relay-port") \
  TOVARIN_TEST_SHARE='\\localhost\tovarin-share' \
  "$wine" "$exe" </dev/null >"$work/tests.out" 2>&1
rc=$?
cat "$work/tests.out"
# A program wine cannot start exits 0 and says nothing.
if [ "$rc" = 0 ] && grep -q '^\[  PASSED  \]' "$work/tests.out"; then
  exit 0
fi
echo "services-under-wine: the tests failed (exit $rc); the relay said: $(cat "$work/relay.log")"
exit 1
