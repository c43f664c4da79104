#!/usr/bin/env bash
# Start-up time (process start to the main window mapped on the X server), peak memory and idle
# CPU of counter-display, on a private Xvfb display and a throw-away copy of the program.
#   bench/gui_startup.sh [BUILD_DIR]     default build/dev
set -euo pipefail

build=${1:-build/dev}
runs=${RUNS:-5}
display=:${BENCH_DISPLAY:-97}
work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

cp "$build/bin/counter-display" "$work/"
printf '[SELECT]\nselectitem=0\nshowwindow=0\n' >"$work/counter-display.INI"

Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do xwininfo -root -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

for run in $(seq "$runs"); do
  start=$(date +%s%N)
  "$work/counter-display" 2>/dev/null &
  pid=$!
  id=""
  until [ -n "$id" ]; do
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Counter Display"/ {print $1; exit}')
    [ -n "$id" ] || sleep 0.002
  done
  until xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; do sleep 0.002; done
  end=$(date +%s%N)
  echo "run $run: main window shown after $(( (end - start) / 1000000 )) ms"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

# Peak memory and CPU of 5 idle seconds.
/usr/bin/time -v "$work/counter-display" 2>"$work/time.txt" &
timer=$!
sleep 1
pid=$(pgrep -P "$timer" -x counter-display)
ticks0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
sleep 5
ticks1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
kill "$pid"; wait "$timer" 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "idle CPU over 5 s: $(( (ticks1 - ticks0) * 1000 / hz )) ms"
grep "Maximum resident set size" "$work/time.txt"
