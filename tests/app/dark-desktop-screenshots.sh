#!/usr/bin/env bash
# Pictures of counter-display on a desktop whose theme is dark, for a person to look at.
#   tests/app/dark-desktop-screenshots.sh PROGRAM OUT_DIR
# The dark palette comes the way a dark desktop delivers it: Qt's KDE theme reads the colour
# scheme from kdeglobals (Breeze Dark's colours) in a throw-away home folder. Runs under its own
# Xvfb; takes the main window with the model selection on top at first start, then the up/down
# counter panel.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config"
cat >"$home/.config/kdeglobals" <<'INI'
[General]
ColorScheme=BreezeDark

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241

[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=239,240,241

[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
INI

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# shoot NAME: starts the tool, waits for its windows, takes the screen.
shoot() {
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 \
    QT_QPA_PLATFORMTHEME=kde "$program" --ini "$home/counter-display.INI" 2>/dev/null &
  local tool=$!
  sleep 3
  DISPLAY="$display" import -window root "$out/$1.png"
  kill "$tool" 2>/dev/null || true
  wait "$tool" 2>/dev/null || true
  echo "$out/$1.png"
}

# First start: the model selection over the up-counter panel (navy caption).
shoot dark-desktop-first-start
# The up/down counter panel (green caption), no dialog.
printf '[SELECT]\nselectitem=1\nshowwindow=0\n' >"$home/counter-display.INI"
shoot dark-desktop-updown
