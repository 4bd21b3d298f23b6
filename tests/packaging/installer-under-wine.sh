#!/usr/bin/env bash
# The Windows installer as a scripted observatory set-up runs it: silent,
# under wine, each SCENARIO in a fresh Windows of its own (a WINEPREFIX in
# WORK), against fake TheSkyX folders whose TheSkyX.exe is a small program of
# either width. Checks where every file goes and that nothing else changes,
# the PATH a new console sees, the one "Apps & features" entry, upgrades,
# a plug-in held by a running TheSkyX, and that uninstalling leaves only the
# user's settings.
#
#   installer-under-wine.sh SCENARIO WINE SETUP OLD-SETUP FAKE32 FAKE64 DLL32 DLL64 WORK DOCS
#
# DOCS is the sources' docs/ folder, whose documents the program's folder holds.
# SCENARIO: none-found, host32, host64-plugins64, upgrade, held, refused,
# windows32.
# OLD-SETUP is the same installer as an older version (0.9.0). Exit 77
# (skipped) where wine or its 32-bit half is missing.
set -uo pipefail
scenario=$1 wine=$2 setup=$3 old_setup=$4 fake32=$5 fake64=$6 dll32=$7 dll64=$8 work=$9 docs=${10}
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null; then
  echo "skipped: wine is not installed"; exit 77
fi

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# 32-bit Windows, where only a 32-bit TheSkyX runs and tovarin-host.exe cannot.
[ "$scenario" = windows32 ] && export WINEARCH=win32
rm -rf "$work" && mkdir -p "$work"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
trap '"$wineserver" -k >/dev/null 2>&1' EXIT
c="$WINEPREFIX/drive_c"
if [ "$scenario" != windows32 ] && [ ! -d "$c/Program Files (x86)" ]; then
  echo "skipped: this wine makes no 64-bit Windows (wine64 is needed)"; exit 77
fi

# The installer is a 32-bit program, which needs wine32; a program wine
# cannot start exits 0, where this one, asked to load no plug-in, exits 1.
"$wine" "$fake32" no-such.dll no-marker >/dev/null 2>&1 </dev/null
if [ $? != 1 ]; then
  echo "skipped: wine runs no 32-bit programs here (wine32 is needed)"; exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "pass: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

program="$c/Program Files/Tovarin"
program_files=(LICENSE.txt README.md Tovarin.dll install.log tovarin-host.exe uninstall.exe)
documents=$(cd "$docs" && ls)
start_menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tovarin command prompt.lnk"
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovarin'

# Every file of this Windows but wine's own and the temporary ones, with its
# hash: what an installation changes shows as a difference of two of these.
snapshot() {
  (cd "$c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o \
     -path ./users/Public -prune -o -type f -print0 | sort -z | xargs -0 -r md5sum)
}
# The registry's PATH as it is stored, %SystemRoot% and all.
stored_path() {
  "$wine" reg query "$env_key" /v Path /reg:64 2>/dev/null | tr -d '\r' \
    | sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
registered() {
  local out
  out=$("$wine" reg query "$uninstall_key" /reg:64 2>/dev/null) && printf '%s\n' "$out" | tr -d '\r'
}
install() {
  "$wine" "$@" >"$work/setup.out" 2>&1 </dev/null
  local rc=$?
  "$wineserver" -w
  return $rc
}
# The uninstaller hands over to a copy of itself and returns at once; the
# copy is done when wine has no program left running.
uninstall() {
  "$wine" "$program/uninstall.exe" /S "$@" >"$work/uninstall.out" 2>&1 </dev/null
  local rc=$?
  "$wineserver" -w
  return $rc
}
# A command line as a user types it into cmd or a script: wine would quote
# each argument with a space in it, which is not how /THESKYX="..." or the
# uninstaller's _?= are written. The exit code is the command's.
windows() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
wincmd() {
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$work/run.cmd"
  "$wine" cmd /c "$(windows "$work/run.cmd")" >"$work/cmd.out" 2>&1 </dev/null
}
log() { iconv -f UTF-16 -t UTF-8 "$program/install.log" 2>/dev/null | tr -d '\r'; }
# A TheSkyX folder: its program of width 32 or 64, the host's plug-in and
# hardware list folders, and a plug-in folder for 64-bit drivers if asked.
make_theskyx() {
  local folder=$1 width=$2 plugins64=${3:-}
  mkdir -p "$folder/Resources/Common/PlugIns/FocuserPlugIns" \
           "$folder/Resources/Common/Miscellaneous Files"
  echo "2|Other|Other Focuser|| |other.dll|||||" >"$folder/Resources/Common/Miscellaneous Files/focuserlist.txt"
  if [ "$width" = 32 ]; then cp "$fake32" "$folder/TheSkyX.exe"; else cp "$fake64" "$folder/TheSkyX.exe"; fi
  [ -n "$plugins64" ] && mkdir -p "$folder/Resources/Common/PlugIns64"
  return 0
}
# Exactly the program's files in Program Files\Tovarin, as built.
program_placed() {
  [ "$(cd "$program" 2>/dev/null && ls | sort | tr '\n' ' ')" = "$(printf '%s\n' "${program_files[@]}" docs | sort | tr '\n' ' ')" ] \
    && cmp -s "$program/Tovarin.dll" "$dll64"
}
# What changed between two snapshots: lines "+ path" and "- path".
changes() { diff <(cut -c35- "$1") <(cut -c35- "$2") | sed -n 's/^> /+ /p; s/^< /- /p'; }
export -f changes
# The files an installation adds beside the program's: the plug-in DLL and
# the hardware list, and the Start menu entry.
expect_changes() {
  local before=$1 after=$2; shift 2
  local want got
  want=$( (for f in "${program_files[@]}"; do echo "+ ./Program Files/Tovarin/$f"; done
           for f in $documents; do echo "+ ./Program Files/Tovarin/docs/$f"; done
           echo "+ ./ProgramData/Microsoft/Windows/Start Menu/Programs/Tovarin command prompt.lnk"
           for f in "$@"; do echo "+ ./$f"; done) | sort)
  got=$(changes "$before" "$after" | sort)
  [ "$got" = "$want" ] || { echo "changed:"; echo "$got"; echo "expected:"; echo "$want"; return 1; }
}

case $scenario in
none-found)
  # No TheSkyX anywhere, and a PATH longer than the installer's own strings.
  long='%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem'
  for i in $(seq 40); do long="$long;C:\\Tools\\Some Vendor\\Package number $i\\bin"; done
  "$wine" reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$long" /f /reg:64 >/dev/null 2>&1
  check "the PATH to keep is longer than 1024 characters (${#long})" test "${#long}" -gt 1024
  before="$work/before"; snapshot >"$before"
  # How long each takes, for the documents: the setup program until it
  # exits, the uninstaller until the program's folder is gone.
  started=$(date +%s.%N)
  "$wine" "$setup" /S >"$work/setup.out" 2>&1 </dev/null; rc=$?
  echo "time: silent install $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
  "$wineserver" -w
  check "silent install without TheSkyX succeeds (exit $rc)" test $rc = 0
  snapshot >"$work/after"
  check "the program's files and the Start menu entry are placed, nothing else" \
    expect_changes "$before" "$work/after"
  check "the log says no TheSkyX was found and no plug-in placed" \
    bash -c '[[ "$1" == *"No TheSkyX.exe found below"* && "$1" == *"none chosen, so no plug-in is placed"* ]]' _ "$(log)"
  check "the PATH is kept whole, with the program's folder added once" \
    test "$(stored_path)" = "$long;C:\\Program Files\\Tovarin"
  check "Apps & features lists Tovarin 1.0.0" bash -c '[[ "$1" == *"DisplayVersion    REG_SZ    1.0.0"* ]]' _ "$(registered)"
  check "serve does not start at logon unless asked" \
    test -z "$(find "$c/users" -ipath '*/startup/*.lnk')"
  # The settings a user made: the uninstaller leaves them.
  "$wine" "$program/tovarin-host.exe" port COM5 --force >/dev/null 2>&1 </dev/null
  settings=$(ls "$c"/users/*/AppData/Roaming/Tovarin/settings.ini 2>/dev/null)
  check "tovarin-host saved its settings in %APPDATA%" test -f "$settings"
  snapshot >"$work/with-settings"
  started=$(date +%s.%N)
  "$wine" "$program/uninstall.exe" /S >"$work/uninstall.out" 2>&1 </dev/null; rc=$?
  for _ in $(seq 300); do [ -e "$program" ] || break; sleep 0.05; done
  echo "time: silent uninstall $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
  "$wineserver" -w
  check "silent uninstall succeeds (exit $rc)" test $rc = 0
  snapshot >"$work/uninstalled"
  left=$(changes "$before" "$work/uninstalled")
  kept=$(dirname "./${settings#$c/}")
  check "uninstall leaves only the user's settings folder ($(echo $left))" \
    bash -c '[[ "$1" == *"+ $2/settings.ini"* ]] && [ -z "$(grep -v "^+ $2/" <<<"$1")" ] && [ ! -e "$3" ]' _ \
    "$left" "$kept" "$program"
  check "uninstall gives the PATH back as it was, byte for byte" test "$(stored_path)" = "$long"
  check "uninstall removes the Apps & features entry" test -z "$(registered)"
  ;;

host32)
  # A 32-bit TheSkyX where the installer looks for it; a plug-in folder for
  # 64-bit drivers must not draw the 32-bit DLL.
  tsx="$c/Program Files (x86)/Software Bisque/TheSkyX Professional Edition"
  make_theskyx "$tsx" 32 plugins64
  before="$work/before"; snapshot >"$before"
  install "$setup" /S; rc=$?
  check "silent install finds the 32-bit TheSkyX by itself (exit $rc)" test $rc = 0
  snapshot >"$work/after"
  rel="Program Files (x86)/Software Bisque/TheSkyX Professional Edition/Resources/Common"
  check "the plug-in and its hardware list go into TheSkyX's folders, nothing else changes" \
    expect_changes "$before" "$work/after" "$rel/PlugIns/FocuserPlugIns/Tovarin.dll" \
                   "$rel/Miscellaneous Files/focuserlist Tovarin.txt"
  check "the placed plug-in is the 32-bit DLL" cmp -s "$tsx/Resources/Common/PlugIns/FocuserPlugIns/Tovarin.dll" "$dll32"
  check "the program's folder has the 64-bit DLL tovarin-host loads" program_placed
  # (With a PATH as short as wine keeps whole: wine cuts what it reads of
  # the registry's at 1024 characters, which Windows does not.)
  version=$("$wine" cmd /c tovarin-host --version </dev/null 2>&1 | tr -d '\r')
  check "a new console finds tovarin-host through PATH ($version)" test "$version" = "tovarin-host 1.0.0"
  check "the hardware list names Tovarin.dll" \
    grep -q '^2|Tovarin|Tovarin Focuser|.*|Tovarin.dll|' "$tsx/Resources/Common/Miscellaneous Files/focuserlist Tovarin.txt"
  check "the log gives the folder, the width read from TheSkyX.exe and the files placed" \
    bash -c '[[ "$1" == *"TheSkyX width: 32-bit, read from C:\Program Files (x86)\Software Bisque\TheSkyX Professional Edition\TheSkyX.exe"* && "$1" == *"Placed C:\Program Files (x86)\Software Bisque\TheSkyX Professional Edition\Resources\Common\PlugIns\FocuserPlugIns\Tovarin.dll (32-bit)"* ]]' _ "$(log)"
  uninstall; rc=$?
  snapshot >"$work/uninstalled"
  check "uninstall (exit $rc) gives TheSkyX's folder back as it was" test -z "$(changes "$before" "$work/uninstalled")"
  ;;

host64-plugins64)
  # A 64-bit TheSkyX outside Program Files, given on the command line, with
  # a plug-in folder for 64-bit drivers but no focuser folder in it yet.
  tsx="$c/Observatory/TheSkyX Pro"
  make_theskyx "$tsx" 64 plugins64
  before="$work/before"; snapshot >"$before"
  wincmd "\"$(windows "$setup")\" /S /THESKYX=\"C:\\Observatory\\TheSkyX Pro\" /SERVEATLOGON"; rc=$?
  "$wineserver" -w
  check "silent install into the TheSkyX folder given (exit $rc)" test $rc = 0
  snapshot >"$work/after"
  startup=$(cd "$c" && find users -type d -iname startup | head -1)
  check "the 64-bit DLL goes into PlugIns64, the list beside the others, serve at logon" \
    expect_changes "$before" "$work/after" "Observatory/TheSkyX Pro/Resources/Common/PlugIns64/FocuserPlugIns/Tovarin.dll" \
                   "Observatory/TheSkyX Pro/Resources/Common/Miscellaneous Files/focuserlist Tovarin.txt" \
                   "$startup/Tovarin Alpaca server.lnk"
  check "the placed plug-in is the 64-bit DLL" cmp -s "$tsx/Resources/Common/PlugIns64/FocuserPlugIns/Tovarin.dll" "$dll64"
  check "the log says the width and that it made the focuser folder" \
    bash -c '[[ "$1" == *"TheSkyX width: 64-bit"* && "$1" == *"Made the folder C:\Observatory\TheSkyX Pro\Resources\Common\PlugIns64\FocuserPlugIns"* ]]' _ "$(log)"
  uninstall; rc=$?
  snapshot >"$work/uninstalled"
  check "uninstall (exit $rc) removes the plug-in, the folder it made and the logon entry" \
    test -z "$(changes "$before" "$work/uninstalled")"
  check "the folder it made is gone, TheSkyX's own PlugIns64 stays" \
    bash -c '[ ! -e "$1/Resources/Common/PlugIns64/FocuserPlugIns" ] && [ -d "$1/Resources/Common/PlugIns64" ]' _ "$tsx"
  ;;

upgrade)
  # An older version, then this one over it; then TheSkyX moved to a
  # 32-bit one elsewhere.
  tsx="$c/Program Files/Software Bisque/TheSkyX Professional Edition"
  make_theskyx "$tsx" 64
  other="$c/TheSkyX 32"
  make_theskyx "$other" 32
  before="$work/before"; snapshot >"$before"
  path_before=$(stored_path)
  install "$old_setup" /S; rc=$?
  check "the older version installs (exit $rc)" bash -c '[ $1 = 0 ] && [[ "$2" == *"DisplayVersion    REG_SZ    0.9.0"* ]]' _ $rc "$(registered)"
  install "$setup" /S; rc=$?
  check "this version installs over it (exit $rc)" test $rc = 0
  snapshot >"$work/after"
  rel="Program Files/Software Bisque/TheSkyX Professional Edition/Resources/Common"
  check "the upgrade leaves one installation's files, in the same places" \
    expect_changes "$before" "$work/after" "$rel/PlugIns/FocuserPlugIns/Tovarin.dll" \
                   "$rel/Miscellaneous Files/focuserlist Tovarin.txt"
  entries=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 2>/dev/null \
              | tr -d '\r' | grep -c 'DisplayName    REG_SZ    Tovarin')
  check "one Apps & features entry, now 1.0.0 ($entries entries)" \
    bash -c '[ "$1" = 1 ] && [[ "$2" == *"DisplayVersion    REG_SZ    1.0.0"* ]]' _ "$entries" "$(registered)"
  check "the PATH holds the program's folder once" test "$(stored_path)" = "$path_before;C:\\Program Files\\Tovarin"
  check "the log says what it replaced" bash -c '[[ "$1" == *"Replacing Tovarin 0.9.0 in C:\Program Files\Tovarin"* ]]' _ "$(log)"
  # As a program that quotes every argument writes it.
  install "$setup" /S '/THESKYX=C:\TheSkyX 32'; rc=$?
  snapshot >"$work/moved"
  check "installing for another TheSkyX (exit $rc) moves the plug-in there, the first folder as it was" \
    expect_changes "$before" "$work/moved" "TheSkyX 32/Resources/Common/PlugIns/FocuserPlugIns/Tovarin.dll" \
                   "TheSkyX 32/Resources/Common/Miscellaneous Files/focuserlist Tovarin.txt"
  check "the plug-in there is the 32-bit DLL" cmp -s "$other/Resources/Common/PlugIns/FocuserPlugIns/Tovarin.dll" "$dll32"
  uninstall; rc=$?
  snapshot >"$work/uninstalled"
  check "uninstall (exit $rc) leaves nothing of either" test -z "$(changes "$before" "$work/uninstalled")"
  check "and the PATH as it was" test "$(stored_path)" = "$path_before"
  ;;

held)
  # TheSkyX running, its plug-in loaded: neither installing nor uninstalling
  # may touch anything, and both say why.
  tsx="$c/Program Files/Software Bisque/TheSkyX Professional Edition"
  make_theskyx "$tsx" 64
  install "$setup" /S; rc=$?
  check "the first install succeeds (exit $rc)" test $rc = 0
  plugin="$tsx/Resources/Common/PlugIns/FocuserPlugIns/Tovarin.dll"
  # A plug-in the user's TheSkyX loaded, which the next install would replace.
  printf 'MZ older plug-in' >>"$plugin"
  cp "$plugin" "$work/held.dll"
  marker="$work/theskyx-running"
  "$wine" "$tsx/TheSkyX.exe" 'C:\Program Files\Software Bisque\TheSkyX Professional Edition\Resources\Common\PlugIns\FocuserPlugIns\Tovarin.dll' \
    "Z:${marker//\//\\}" >"$work/theskyx.out" 2>&1 </dev/null &
  theskyx=$!
  for _ in $(seq 200); do [ -e "$marker" ] && break; sleep 0.1; done
  check "the fake TheSkyX holds the plug-in" test -e "$marker"
  before="$work/held-before"; snapshot >"$before"
  "$wine" "$setup" /S >"$work/setup.out" 2>&1 </dev/null; rc=$?
  snapshot >"$work/held-after"
  check "installing over a held plug-in gives up with exit 3 ($rc)" test $rc = 3
  check "and changes nothing" test -z "$(changes "$before" "$work/held-after")"
  check "the held plug-in is as it was" cmp -s "$plugin" "$work/held.dll"
  failure_log=$(iconv -f UTF-16 -t UTF-8 "$(find "$c/users" -name Tovarin-setup.log | head -1)" 2>/dev/null | tr -d '\r')
  check "the log in %TEMP% says TheSkyX holds it" \
    bash -c '[[ "$1" == *"Tovarin.dll is in use: TheSkyX is running and has the plug-in loaded: close TheSkyX."* ]]' _ "$failure_log"
  # In place (_?=), so that the uninstaller's own exit code is seen.
  wincmd '"C:\Program Files\Tovarin\uninstall.exe" /S _?=C:\Program Files\Tovarin'; rc=$?
  snapshot >"$work/held-after-uninstall"
  check "uninstalling while it is held gives up with exit 3 ($rc) and changes nothing" \
    bash -c '[ $1 = 3 ] && [ -z "$(changes "$2" "$3")" ]' _ $rc "$before" "$work/held-after-uninstall"
  rm -f "$marker"; wait "$theskyx"
  "$wineserver" -w
  install "$setup" /S; rc=$?
  check "once TheSkyX is closed, the install goes through (exit $rc)" \
    bash -c '[ $1 = 0 ] && cmp -s "$2" "$3"' _ $rc "$plugin" "$dll64"
  ;;

refused)
  # A folder without TheSkyX.exe, and a TheSkyX for another processor: no
  # plug-in could be loaded there, so nothing is installed.
  mkdir -p "$c/Not TheSkyX"
  arm="$c/TheSkyX ARM"
  make_theskyx "$arm" 64
  python3 - "$arm/TheSkyX.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<H", data, at + 4, 0xAA64)
open(sys.argv[1], "wb").write(data)
PY
  before="$work/before"; snapshot >"$before"
  wincmd "\"$(windows "$setup")\" /S /THESKYX=\"C:\\Not TheSkyX\""; rc=$?
  failure_log=$(iconv -f UTF-16 -t UTF-8 "$(find "$c/users" -name Tovarin-setup.log | head -1)" 2>/dev/null | tr -d '\r')
  check "a folder without TheSkyX.exe is refused with exit 2 ($rc), and says so" \
    bash -c '[ $1 = 2 ] && [[ "$2" == *"There is no TheSkyX.exe in C:\Not TheSkyX"* ]]' _ $rc "$failure_log"
  install "$setup" /S '/THESKYX=C:\TheSkyX ARM'; rc=$?
  failure_log=$(iconv -f UTF-16 -t UTF-8 "$(find "$c/users" -name Tovarin-setup.log | head -1)" 2>/dev/null | tr -d '\r')
  check "an ARM64 TheSkyX is refused with exit 2 ($rc), naming its machine" \
    bash -c '[ $1 = 2 ] && [[ "$2" == *"(machine 0xAA64)"* ]]' _ $rc "$failure_log"
  snapshot >"$work/after"
  check "nothing was installed" test -z "$(changes "$before" "$work/after")"
  check "nor registered" test -z "$(registered)"
  ;;

windows32)
  # The plug-in for the 32-bit TheSkyX, and none of the 64-bit program, its
  # PATH entry or its Start menu console.
  tsx="$c/Program Files/Software Bisque/TheSkyX Professional Edition"
  make_theskyx "$tsx" 32
  path_before=$(stored_path)
  before="$work/before"; snapshot >"$before"
  install "$setup" /S; rc=$?
  check "silent install on 32-bit Windows succeeds (exit $rc)" test $rc = 0
  snapshot >"$work/after"
  rel="Program Files/Software Bisque/TheSkyX Professional Edition/Resources/Common"
  want=$( (for f in LICENSE.txt README.md install.log uninstall.exe; do echo "+ ./Program Files/Tovarin/$f"; done
           for f in $documents; do echo "+ ./Program Files/Tovarin/docs/$f"; done
           echo "+ ./$rel/PlugIns/FocuserPlugIns/Tovarin.dll"
           echo "+ ./$rel/Miscellaneous Files/focuserlist Tovarin.txt") | sort)
  check "the 32-bit plug-in is placed, the 64-bit program is not" \
    test "$(changes "$before" "$work/after" | sort)" = "$want"
  check "the placed plug-in is the 32-bit DLL" cmp -s "$tsx/Resources/Common/PlugIns/FocuserPlugIns/Tovarin.dll" "$dll32"
  check "the PATH is left alone" test "$(stored_path)" = "$path_before"
  check "the log says why tovarin-host is not there" \
    bash -c '[[ "$1" == *"tovarin-host is a 64-bit program and this Windows is 32-bit: it is not installed"* ]]' _ "$(log)"
  uninstall; rc=$?
  snapshot >"$work/uninstalled"
  check "uninstall (exit $rc) leaves nothing" test -z "$(changes "$before" "$work/uninstalled")"
  ;;

*)
  echo "unknown scenario $scenario"; exit 2 ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "installer ($scenario): $failures FAILED"
  exit 1
fi
echo "installer ($scenario): every check passed"
