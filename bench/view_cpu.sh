#!/usr/bin/env bash
# CPU of boardsim --view: with 16 boards shown and nothing running, then with 16 running clocks,
# each over MEASURE_S seconds (default 30), on a private Xvfb display.
#   bench/view_cpu.sh [BUILD_DIR]     default build/dev
set -euo pipefail

build=${1:-build/dev}
seconds=${MEASURE_S:-30}
display=:${BENCH_DISPLAY:-98}
work=$(mktemp -d)
trap 'kill "${sim:-}" "${xvfb:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do xwininfo -root -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY=$display "$build/bin/boardsim" --view --quiet --ids 00-0F --link "$work/port" \
  >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -e "$work/port" ] && break; sleep 0.05; done

send_all() { # $1: the command after the ID, e.g. DA0042
  for id in 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F; do
    printf '<STX><%s><%s><ETX>' "$id" "$1" >"$work/port"
    # Spread over a second, as frames from a person would be: the clocks tick out of step.
    sleep 0.06
  done
}

measure() { # $1: what runs
  sleep 2 # the flashes are over
  local hz ticks0 ticks1 switches0 switches1
  hz=$(getconf CLK_TCK)
  ticks0=$(awk '{print $14 + $15}' "/proc/$sim/stat")
  switches0=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$sim/status")
  sleep "$seconds"
  ticks1=$(awk '{print $14 + $15}' "/proc/$sim/stat")
  switches1=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$sim/status")
  local ms=$(( (ticks1 - ticks0) * 1000 / hz ))
  printf '%s: %d ms CPU in %d s (%d.%02d%% of a core), %d wake-ups\n' "$1" "$ms" "$seconds" \
    $(( ms / (seconds * 10) )) $(( ms * 10 / seconds % 100 )) $(( switches1 - switches0 ))
}

send_all DA0042
measure "16 counters, nothing running"
send_all CL1200000
measure "16 running clocks"
