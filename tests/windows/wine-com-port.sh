# Sourced by the scripts that run a Windows program under wine against a
# Linux pseudo-terminal shown as a COM port.
#
#   wine_with_com_port WINE WORK COMn LINK
#
# Makes a WINEPREFIX of its own in WORK (exported), maps COMn to LINK (a
# symlink to the pseudo-terminal, which may be re-pointed later), and
# restarts wine's server to take the mapping, its stderr (which floods on a
# hang-up) to WORK/wineserver.log. stop_wine ends that server.
wine_with_com_port() {
  local wine=$1 work=$2 port=$3 link=$4
  export WINEPREFIX="$work/wine" WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$link" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  wineserver -f -p 2>"$work/wineserver.log" </dev/null >/dev/null &
  # wine's services start with the first program, and keep its descriptors.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine() { wineserver -k 2>/dev/null; }
