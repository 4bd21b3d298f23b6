#!/usr/bin/env bash
# The Debian package as a Pi user meets it, on this machine (it must be root,
# and have no tovarin-host installed): installed with apt-get, run from the
# installed files alone (--version, ports, a check against the installed
# program's simulated focuser, the service's command line as the service's
# user), removed (the settings and the user stay), purged (nothing stays).
# Needs no running systemd, as a container or a chroot has none.
#
#   deb-install-remove-purge.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "$1")
if [ "$(id -u)" != 0 ]; then
  echo "FAIL: installing a package needs root"; exit 1
fi
if dpkg -s tovarin-host >/dev/null 2>&1; then
  echo "FAIL: tovarin-host is installed here already: remove it first (apt-get purge tovarin-host)"; exit 1
fi
work=$(mktemp -d /tmp/tovarin-deb-XXXXXX)
chmod 755 "$work"
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "pass: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
export DEBIAN_FRONTEND=noninteractive

# What the package may change on this machine, by name: apt's and dpkg's
# own records and caches aside, and the backups adduser keeps of the
# account files.
state() {
  find /etc /usr /var/lib /opt -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \
       -o -path /var/cache -o -name '*-' -o -path /etc/ld.so.cache \) -prune -o -print 2>/dev/null \
    | sort
}
state >"$work/before"

apt-get install -y -q "$deb" >"$work/install.log" 2>&1
check "apt-get installs $(basename "$deb")" bash -c "dpkg -s tovarin-host >/dev/null"
check "the program is /usr/bin/tovarin-host, on the PATH" test "$(command -v tovarin-host)" = /usr/bin/tovarin-host
version=$(tovarin-host --version 2>&1)
check "tovarin-host --version ($version)" test "$version" = "tovarin-host $(dpkg-query -W -f '${Version}' tovarin-host)"
check "tovarin-host ports runs" tovarin-host --settings "$work/settings.ini" ports
info=$(tovarin-host --settings "$work/settings.ini" --json info)
check "it loads the package's plug-in by itself" \
  bash -c '[[ "$1" == *"\"plugin\":\"/usr/lib/tovarin/libTovarin.so\""* ]]' _ "$info"

# A check of the whole setup against the installed program's own simulated focuser.
tovarin-host simulate --link "$work/focuser" >"$work/simulator.log" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/focuser" ] && break; sleep 0.1; done
out=$(tovarin-host --settings "$work/settings.ini" --port "$work/focuser" check --quick 2>&1)
check "tovarin-host check passes against the simulated focuser" \
  bash -c '[[ "$1" == *"Passed         yes"* && "$1" != *FAIL* ]]' _ "$out"
kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; sim=""

# The service's user, made by the package, and what the unit runs as it.
check "the system user tovarin exists, in dialout" \
  bash -c 'id -nG tovarin | grep -qw dialout && [ "$(id -u tovarin)" -lt 1000 ]'
check "its state folder is its own" test "$(stat -c %U /var/lib/tovarin)" = tovarin
check "the unit is installed, and not enabled" \
  bash -c '[ -f /lib/systemd/system/tovarin-host.service ] && [ -z "$(find /etc/systemd -name "tovarin-host*" 2>/dev/null)" ]'
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tovarin-host.service)
command=${command/0.0.0.0:11111/127.0.0.1:0}
timeout --preserve-status -s TERM 2 setpriv --reuid=tovarin --regid=tovarin --init-groups \
  $command --discovery-port 0 >"$work/serve.log" 2>&1
rc=$?
check "the unit's command serves as tovarin until SIGTERM (exit $rc)" \
  bash -c '[ $1 = 143 ] && grep -q "Alpaca focuser at http://127.0.0.1:" "$2"' _ $rc "$work/serve.log"
check "and keeps its settings in /var/lib/tovarin" test -s /var/lib/tovarin/settings.ini

apt-get remove -y -q tovarin-host >"$work/remove.log" 2>&1
check "apt-get remove takes the program away" test ! -e /usr/bin/tovarin-host
check "and keeps the service's settings and user" \
  bash -c '[ -s /var/lib/tovarin/settings.ini ] && getent passwd tovarin >/dev/null'

apt-get purge -y -q tovarin-host >"$work/purge.log" 2>&1
check "apt-get purge removes the settings" test ! -e /var/lib/tovarin
check "and the user and its group" bash -c '! getent passwd tovarin && ! getent group tovarin'
check "and dpkg knows nothing more of the package" bash -c '! dpkg -s tovarin-host >/dev/null 2>&1'
state >"$work/after"
left=$(diff "$work/before" "$work/after")
check "nothing is left on the machine${left:+: $left}" test -z "$left"

if [ "$failures" -gt 0 ]; then
  echo "deb-install-remove-purge: $failures FAILED"
  for log in install remove purge; do echo "== $log"; cat "$work/$log.log"; done
  exit 1
fi
echo "deb-install-remove-purge: installed, run, removed and purged"
