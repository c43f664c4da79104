#!/usr/bin/env bash
# The nightly clock sync as an administrator installs it with `cmake --install --prefix`: the
# units name the programs and the configuration under that prefix and pass systemd-analyze
# verify (any remark fails), a second install keeps an edited configuration, and the service's
# own command line, with the example configuration, sets the clocks of simulated boards.
# Usage: clock-sync-check.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1 build=$2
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

# --- an install under a prefix of its own --------------------------------------------------
# Not /usr: the units must follow the prefix, and the configuration go to the prefix's etc.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { fail "install: $(cat "$work/install.log")"; exit 1; }
units=$prefix/lib/systemd/system
conf=$prefix/etc/counter-display/clock-sync.conf
counterctl=$prefix/bin/counterctl
boardsim=$prefix/bin/boardsim
[ -f "$conf" ] || fail "no $conf"
cmp -s "$conf" "$conf.example" || fail "the first install's configuration is not the example"
grep -qxF "ExecStart=$counterctl set-clock \${IDS} --expect=\${EXPECT}" "$units/$service" ||
    fail "the service runs something else than $counterctl set-clock \${IDS} --expect=\${EXPECT}: $(grep '^ExecStart' "$units/$service")"
grep -qxF "EnvironmentFile=$conf" "$units/$service" ||
    fail "the service reads another configuration: $(grep '^EnvironmentFile' "$units/$service")"
grep -qxF "ExecStart=$prefix/sbin/counterd --config $prefix/etc/counter-display/counterd.conf" \
    "$units/counterd.service" || fail "counterd.service: $(grep '^ExecStart=' "$units/counterd.service")"
# counterd's unit finds the configuration it checks and the credential it loads.
cmp -s "$prefix/etc/counter-display/counterd.conf" "$prefix/share/doc/counter-display/examples/counterd.conf" ||
    fail "no counterd.conf from the example under $prefix/etc/counter-display"
[ "$(stat -c %a "$prefix/etc/counter-display/counterd.password" 2>&1)" = 600 ] ||
    fail "counterd.password: $(stat -c %a "$prefix/etc/counter-display/counterd.password" 2>&1)"
if grep -nE '(^|[=: ])/(usr/s?bin|etc)/' "$units/$service" "$units/counterd.service"; then
    fail "a unit names a path outside the prefix"
fi

# --- systemd-analyze verify --------------------------------------------------------------
# The programs are where the units name them; the man pages Documentation= names are looked up
# in the prefix.
if ! remarks=$(cd "$units" && MANPATH=$prefix/share/man \
    systemd-analyze verify "$timer" "$service" counterd.service 2>&1) || [ -n "$remarks" ]; then
    fail "systemd-analyze verify: $remarks"
fi

# --- a second install keeps what the administrator edited ---------------------------------
sed -i 's/^IDS=scan$/IDS=03,2A/' "$conf"
echo "# edited" >>"$prefix/etc/counter-display/counterd.conf"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "second install: $(cat "$work/install.log")"
grep -qx 'IDS=03,2A' "$conf" || fail "a second install overwrote the edited $conf"
grep -qx 'IDS=scan' "$conf.example" || fail "a second install did not renew the example"
grep -qx '# edited' "$prefix/etc/counter-display/counterd.conf" ||
    fail "a second install overwrote the edited counterd.conf"
sed -i 's/^IDS=03,2A$/IDS=scan/' "$conf"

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
    grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$conf")
[ "${env[COUNTERCTL_PORT]:-}" = /dev/ttyUSB0 ] || fail "the example's port is '${env[COUNTERCTL_PORT]:-}'"
[ "${env[IDS]:-}" = scan ] || fail "the example's IDs are '${env[IDS]:-}'"
env[COUNTERCTL_PORT]=$work/bus
command_line=$(sed -n 's/^ExecStart=//p' "$units/$service")
[ "${env[COUNTERCTL_SITE]-unset}" = "" ] || fail "the example's site is '${env[COUNTERCTL_SITE]-unset}'"
[ "${env[EXPECT]-unset}" = "" ] || fail "the example expects '${env[EXPECT]-unset}'"
command_line=${command_line//'${IDS}'/${env[IDS]}}
command_line=${command_line//'${EXPECT}'/${env[EXPECT]}}
read -ra words <<<"$command_line"
words[0]=$counterctl
status=0
output=$(cd "$work" && env -i PATH=/usr/bin:/bin COUNTERCTL_PORT="${env[COUNTERCTL_PORT]}" \
    COUNTERCTL_SITE="${env[COUNTERCTL_SITE]}" \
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
