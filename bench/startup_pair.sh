#!/usr/bin/env bash
# counter-display against a Qt program that shows only an empty main window, run alternately on
# one private Xvfb display: start of the process to the main window viewable, and peak resident
# memory once the window is up. Prints every pair and the median of the pair ratios. Beside the
# wall time it gives the CPU time both took to their window: on a loaded machine the wall time
# is mostly the wait for a core, the CPU time much less so.
#   bench/startup_pair.sh [BUILD_DIR]       default build/release
# PAIRS (default 9), SETTLE_MS (time the window stays up before the memory is read, default 500),
# TOOL (another counter-display to measure, e.g. an older build; default the one in BUILD_DIR).
# OTHER=same_content_window measures against a window with the tool's own content (labels, list,
# buttons, menu) instead of the empty one.
# FIRST_START=1 starts the tool without a settings file, so the model-selection dialog comes up
# as well and the time runs to that dialog.
set -euo pipefail

build=${1:-build/release}
pairs=${PAIRS:-9}
settle=${SETTLE_MS:-500}
tool=${TOOL:-$build/bin/counter-display}
other=${OTHER:-bare_window}
case $other in
  same_content_window) other_title="Same Content" ;;
  *) other=bare_window other_title="Bare Window" ;;
esac
for program in "$tool" "$build/bin/$other" "$build/bin/shown_probe"; do
  [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$tool" "$work/counter-display"
cp "$build/bin/$other" "$work/"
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

probe() { # title program -> "microseconds KiB cpu-microseconds"
  "$build/bin/shown_probe" "$1" "$settle" "$2" 2>/dev/null
}

# One unmeasured start of each, so both find the libraries and fonts in the page cache.
reset_ini; probe "$tool_title" "$work/counter-display" >/dev/null
probe "$other_title" "$work/$other" >/dev/null

printf '%-5s %9s %9s %7s %9s %9s %7s %9s %9s %7s\n' pair tool_ms bare_ms time_x \
  tool_MiB bare_MiB mem_x tool_cpu bare_cpu cpu_x
results="$work/results"
for pair in $(seq "$pairs"); do
  # Alternate which one goes first, so a trend in the machine's load hits both alike.
  reset_ini
  if [ $((pair % 2)) -eq 1 ]; then
    tool=$(probe "$tool_title" "$work/counter-display"); bare=$(probe "$other_title" "$work/$other")
  else
    bare=$(probe "$other_title" "$work/$other"); tool=$(probe "$tool_title" "$work/counter-display")
  fi
  # pair, tool: time KiB cpu, bare: time KiB cpu
  echo "$pair $tool $bare" | tee -a "$results" | awk '{
    printf "%-5d %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f\n", $1, $2 / 1000,
      $5 / 1000, $2 / $5, $3 / 1024, $6 / 1024, $3 / $6, $4 / 1000, $7 / 1000, $4 / $7 }'
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
med_col() { awk -v c="$1" -v d="${2:-1}" '{ print $c / d }' "$results" | median; }
time_ratio=$(awk '{ print $2 / $5 }' "$results" | median)
memory_ratio=$(awk '{ print $3 / $6 }' "$results" | median)
cpu_ratio=$(awk '{ print $4 / $7 }' "$results" | median)
echo "median of $pairs pair ratios:" \
  "time ${time_ratio}x ($(med_col 2 1000) ms against $(med_col 5 1000) ms)," \
  "memory ${memory_ratio}x ($(med_col 3 1024) MiB against $(med_col 6 1024) MiB)," \
  "CPU time ${cpu_ratio}x ($(med_col 4 1000) ms against $(med_col 7 1000) ms)"
