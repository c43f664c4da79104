#!/usr/bin/env bash
# The Wine session the Windows build's tests share: wine-session.sh start|stop WINE PREFIX PORTS
#   start: a wineserver kept for the whole run (one start instead of one per test program), the
#          prefix made or brought up to date, and the folder of port links.
#   stop:  ends that wineserver.
# When Wine cannot run here, start says why and fails, so the tests after it cannot pass quietly.
set -euo pipefail
action=$1 wine=$2 prefix=$3 ports=$4
wineserver="$(dirname "$wine")/wineserver"
export WINEPREFIX="$prefix" WINEDEBUG=-all

case "$action" in
start)
  mkdir -p "$prefix" "$ports"
  # Its output goes nowhere: it prints its whole object table when a pty it holds hangs up, which
  # the port tests do on purpose. It ends 60 s after the last Wine program, should stop never come.
  # One still running for this prefix (a session that has not ended yet) serves as well; a Wine
  # that cannot start at all fails the set-up below.
  "$wineserver" -p60 >/dev/null 2>&1 || true
  # Into a file, never a pipe: the programs Wine starts for the session (its services, the device
  # manager) inherit it and live on, and a reader of a pipe would wait for them.
  log="$prefix/session.log"
  if ! "$wine" wineboot --init >"$log" 2>&1; then
    echo "wine-session: Wine cannot set up $prefix:" >&2
    cat "$log" >&2
    exit 1
  fi
  # A program that cannot start under Wine fails here with Wine's own words, once.
  if ! "$wine" cmd /c exit 0 >>"$log" 2>&1; then
    echo "wine-session: Wine cannot run programs:" >&2
    cat "$log" >&2
    exit 1
  fi
  # Wine's Tahoma, the font Windows programs ask for, is only found inside the prefix; without it
  # the desktop tool's text falls back to a host serif font.
  fonts="$prefix/drive_c/windows/Fonts"
  for font in /usr/share/wine/fonts/tahoma*.ttf; do
    if [ -f "$font" ] && [ ! -f "$fonts/$(basename "$font")" ]; then
      cp "$font" "$fonts/"
    fi
  done
  # Nor has Wine Courier New, the fixed font Qt asks Windows for (the traffic view, the manual's
  # window): the host's DejaVu Sans Mono stands in, as Windows' own font would.
  replacements='HKCU\Software\Wine\Fonts\Replacements'
  if ! "$wine" reg query "$replacements" /v 'Courier New' >>"$log" 2>&1; then
    "$wine" reg add "$replacements" /v 'Courier New' /d 'DejaVu Sans Mono' /f >>"$log" 2>&1
  fi
  # The COM ports the tests reach their ptys through (wine_tests uses the same names). A changed
  # mapping does not reliably reach a running session, but a session takes every mapping as it
  # starts, so a prefix whose mapping is not yet right is set and its session started afresh once.
  mapped() {
    [ "$(readlink "$prefix/dosdevices/com1")" = "$ports/counterctl-com1" ] &&
      [ "$(readlink "$prefix/dosdevices/com3")" = "$ports/probe-com3" ] &&
      [ "$(readlink "$prefix/dosdevices/com12")" = "$ports/counterctl-com12" ]
  }
  if ! mapped; then
    # COM12: a port above the eight of the menu, where USB adapters land.
    for port in "COM1 counterctl-com1" "COM3 probe-com3" "COM12 counterctl-com12"; do
      set -- $port
      "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$ports/$2" /f >>"$log" 2>&1
    done
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    "$wineserver" -p60 >/dev/null 2>&1 || true
    "$wine" wineboot >>"$log" 2>&1
    if ! mapped; then
      echo "wine-session: Wine did not take the COM port mapping in $prefix:" >&2
      ls -l "$prefix/dosdevices" >&2
      exit 1
    fi
  fi
  ;;
stop)
  "$wineserver" -k 2>/dev/null || true
  ;;
*)
  echo "usage: wine-session.sh start|stop WINE PREFIX PORTS" >&2
  exit 2
  ;;
esac
