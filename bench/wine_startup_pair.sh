#!/usr/bin/env bash
# counter-display.exe under Wine against same_content_window.exe, a plain Qt Widgets program built
# with the same Qt for Windows that shows the same menus and panel, run alternately on one
# private Xvfb display with one wineserver kept running: start of the process to its window
# mapped, the CPU time the Wine process took to it, and its peak resident memory once the window
# is up. Prints every pair and the median of the pair ratios.
#   bench/wine_startup_pair.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
#                                      default build/windows and build/dev (for shown_probe)
# PAIRS (default 9), SETTLE_MS (default 300).
set -euo pipefail

windows=${1:-build/windows}
linux=${2:-build/dev}
pairs=${PAIRS:-9}
settle=${SETTLE_MS:-300}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for program in "$windows/bin/counter-display.exe" "$windows/bin/same_content_window.exe" \
  "$linux/bin/shown_probe" "$wine"; do
  [ -e "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '"$wineserver" -k 2>/dev/null || true; kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$windows/bin/counter-display.exe" "$windows/bin/same_content_window.exe" "$work/"
# A shared Qt's DLLs and plugin folders, where the build has them beside the programs.
for extra in "$windows"/bin/*.dll "$windows"/bin/platforms "$windows"/bin/styles; do
  if [ -e "$extra" ]; then cp -r "$extra" "$work/"; fi
done
printf '[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n' >"$work/counter-display.INI"

# A display number no server holds, from a range apart from the usual ones.
number=$((400 + $$ % 400))
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$number" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$number

mkdir -p "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -p 2>/dev/null || true # kept running: every start below finds it up
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

probe() { # title exe -> "microseconds KiB cpu-microseconds"
  "$linux/bin/shown_probe" "$1" "$settle" "$wine" "$2" 2>/dev/null
}
# One unmeasured start of each: the prefix's registry and the fonts in the page cache.
probe "Counter Display" "$work/counter-display.exe" >/dev/null || true
probe "Same Content" "$work/same_content_window.exe" >/dev/null || true

printf '%-5s %9s %9s %7s %9s %9s %7s %9s %9s %7s\n' pair tool_ms same_ms time_x tool_cpu same_cpu \
  cpu_x tool_MiB same_MiB mem_x
results="$work/results"
for pair in $(seq "$pairs"); do
  if [ $((pair % 2)) -eq 1 ]; then
    tool=$(probe "Counter Display" "$work/counter-display.exe")
    same=$(probe "Same Content" "$work/same_content_window.exe")
  else
    same=$(probe "Same Content" "$work/same_content_window.exe")
    tool=$(probe "Counter Display" "$work/counter-display.exe")
  fi
  echo "$pair $tool $same" | tee -a "$results" | awk '{
    printf "%-5d %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f\n", $1, $2 / 1000,
      $5 / 1000, $2 / $5, $4 / 1000, $7 / 1000, $4 / $7, $3 / 1024, $6 / 1024, $3 / $6 }'
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
med_col() { awk -v c="$1" -v d="${2:-1000}" '{ print $c / d }' "$results" | median; }
echo "median of $pairs pair ratios:" \
  "time $(awk '{ print $2 / $5 }' "$results" | median)x ($(med_col 2) ms against $(med_col 5) ms)," \
  "CPU time $(awk '{ print $4 / $7 }' "$results" | median)x ($(med_col 4) ms against $(med_col 7) ms)," \
  "memory $(awk '{ print $3 / $6 }' "$results" | median)x ($(med_col 3 1024) MiB against $(med_col 6 1024) MiB)"
