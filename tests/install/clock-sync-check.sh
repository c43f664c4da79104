#!/usr/bin/env bash
# The nightly clock sync as shipped: its units pass systemd-analyze verify (any remark fails),
# and the service's own command line, with the example configuration, sets the clocks of
# simulated boards.
# Usage: clock-sync-check.sh COUNTERCTL BOARDSIM UNIT_DIR COUNTERCTL_MAN_PAGE
set -euo pipefail

counterctl=$1 boardsim=$2 units=$3 manpage=$4
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
service=counter-display-clock-sync.service
timer=counter-display-clock-sync.timer

# --- systemd-analyze verify --------------------------------------------------------------
# The program is not installed here: the unit names the built one; the man page its
# Documentation= names is looked up where the build made it.
mkdir -p "$work/units" "$work/man/man1"
sed "s#^ExecStart=/usr/bin/counterctl #ExecStart=$counterctl #" "$units/$service" >"$work/units/$service"
cp "$units/$timer" "$work/units/$timer"
cp "$manpage" "$work/man/man1/counterctl.1"
if ! remarks=$(cd "$work/units" && MANPATH=$work/man systemd-analyze verify "$timer" "$service" 2>&1) ||
    [ -n "$remarks" ]; then
    fail "systemd-analyze verify: $remarks"
fi
grep -qx 'ExecStart=/usr/bin/counterctl set-clock ${IDS}' "$units/$service" ||
    fail "the service runs something else than counterctl set-clock \${IDS}"

# --- the service's command line against boardsim ------------------------------------------
"$boardsim" --ids 03,2A --quiet --link "$work/bus" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ -e "$work/bus" ] && break
    sleep 0.1
done
[ -e "$work/bus" ] || { fail "boardsim did not start: $(cat "$work/sim.out")"; exit 1; }

# The environment as systemd gives it: the unit's Environment=, then the configuration file's
# NAME=VALUE lines; the port is the simulator's instead of the example's adapter.
declare -A env=()
while IFS='=' read -r name value; do
    env[$name]=$value
done < <(sed -n 's/^Environment=//p' "$units/$service"
    grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$units/clock-sync.conf")
[ "${env[COUNTERCTL_PORT]:-}" = /dev/ttyUSB0 ] || fail "the example's port is '${env[COUNTERCTL_PORT]:-}'"
[ "${env[IDS]:-}" = scan ] || fail "the example's IDs are '${env[IDS]:-}'"
env[COUNTERCTL_PORT]=$work/bus
command_line=$(sed -n 's/^ExecStart=//p' "$units/$service")
command_line=${command_line//'${IDS}'/${env[IDS]}}
read -ra words <<<"$command_line"
words[0]=$counterctl
status=0
output=$(cd "$work" && env -i PATH=/usr/bin:/bin COUNTERCTL_PORT="${env[COUNTERCTL_PORT]}" \
    timeout 120 "${words[@]}" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the service's command exited $status: $output"
for line in "scan: 2 boards answered of 256 IDs in " "board 03: Set Date and Time OK (" \
    "board 2A: Set Date and Time OK (" "Set the date and time on 2 of 2 boards"; do
    grep -qF "$line" <<<"$output" || fail "no line '$line' in: $output"
done

if [ "$failures" -gt 0 ]; then
    echo "clock-sync-check: $failures check(s) failed" >&2
    exit 1
fi
echo "clock-sync-check: OK"
