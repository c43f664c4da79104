#!/usr/bin/env bash
# counter-display against a Qt program that shows only an empty main window, run alternately on
# one private Xvfb display: start of the process to the main window viewable, and peak resident
# memory once the window is up. Prints every pair and the median of the pair ratios.
#   bench/startup_pair.sh [BUILD_DIR]       default build/release
# PAIRS (default 9), SETTLE_MS (time the window stays up before the memory is read, default 500).
# FIRST_START=1 starts the tool without a settings file, so the model-selection dialog comes up
# as well and the time runs to that dialog.
set -euo pipefail

build=${1:-build/release}
pairs=${PAIRS:-9}
settle=${SETTLE_MS:-500}
for program in counter-display bare_window shown_probe; do
  [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/bin/counter-display" "$build/bin/bare_window" "$work/"
ini="$work/counter-display.INI"
tool_title="Counter Display"
if [ "${FIRST_START:-0}" = 1 ]; then
  tool_title="Function Selection"
fi
reset_ini() {
  if [ "${FIRST_START:-0}" = 1 ]; then rm -f "$ini"; else printf '[SELECT]\nselectitem=0\nshowwindow=0\n' >"$ini"; fi
}

# Xvfb picks a free display number itself and tells it on the given descriptor.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&3 || { echo "Xvfb did not start" >&2; exit 2; }
exec 3>&-
export DISPLAY=:$number QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" HOME="$work"
unset QT_SCALE_FACTOR QT_STYLE_OVERRIDE

probe() { # title program -> "microseconds KiB"
  "$build/bin/shown_probe" "$1" "$settle" "$2" 2>/dev/null
}

# One unmeasured start of each, so both find the libraries and fonts in the page cache.
reset_ini; probe "$tool_title" "$work/counter-display" >/dev/null
probe "Bare Window" "$work/bare_window" >/dev/null

printf '%-5s %12s %12s %10s %10s %11s %11s\n' pair tool_ms bare_ms time_x tool_MiB bare_MiB memory_x
results="$work/results"
for pair in $(seq "$pairs"); do
  # Alternate which one goes first, so a trend in the machine's load hits both alike.
  reset_ini
  if [ $((pair % 2)) -eq 1 ]; then
    tool=$(probe "$tool_title" "$work/counter-display"); bare=$(probe "Bare Window" "$work/bare_window")
  else
    bare=$(probe "Bare Window" "$work/bare_window"); tool=$(probe "$tool_title" "$work/counter-display")
  fi
  echo "$pair $tool $bare" | tee -a "$results" | awk '{
    printf "%-5d %12.1f %12.1f %10.3f %10.1f %11.1f %11.3f\n",
      $1, $2 / 1000, $4 / 1000, $2 / $4, $3 / 1024, $5 / 1024, $3 / $5 }'
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
time_ratio=$(awk '{ print $2 / $4 }' "$results" | median)
memory_ratio=$(awk '{ print $3 / $5 }' "$results" | median)
tool_ms=$(awk '{ print $2 / 1000 }' "$results" | median)
bare_ms=$(awk '{ print $4 / 1000 }' "$results" | median)
tool_mib=$(awk '{ print $3 / 1024 }' "$results" | median)
bare_mib=$(awk '{ print $5 / 1024 }' "$results" | median)
echo "median of $pairs pair ratios: time ${time_ratio}x (${tool_ms} ms against ${bare_ms} ms)," \
  "memory ${memory_ratio}x (${tool_mib} MiB against ${bare_mib} MiB)"
