#!/usr/bin/env bash
# counterctl's bash completion of --port against a made-up machine: a /dev with serial ports,
# virtual consoles and a by-id name, a /sys that says which ttyS slots have a UART, and
# settings files that map COM names to network ports.
# Usage: completion-check.sh COMPLETION_FILE COUNTERCTL
set -euo pipefail

completion=$1
counterctl=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$root/dev/serial/by-id" "$root/sys/class/tty/ttyS0" "$root/sys/class/tty/ttyS1" \
    "$root/home/.config/counter-display" "$root/bin"
for node in ttyUSB0 ttyACM1 ttyS0 ttyS1 tty tty0 tty1 tty63 ttyprintk ttyUSB0.lock; do
    : >"$root/dev/$node"
done
ln -s ../../ttyUSB0 "$root/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"
echo 4 >"$root/sys/class/tty/ttyS0/type"
echo 0 >"$root/sys/class/tty/ttyS1/type"
printf '[Ports]\nCOM3=tcp://home-file:4001\n' \
    >"$root/home/.config/counter-display/counter-display.INI"
printf '[Sign]\r\ncomport=3\r\n[ports]\r\nCOM3=tcp://bus-hall.local:4001\r\n com4 = rfc2217://[fd00::7]:2001\r\nCOM5=/dev/ttyUSB0\r\nCOM9=tcp://no-such-com:1\r\n[Other]\r\nCOM6=tcp://other-section:1\r\n' \
    >"$root/hall.INI"
# The command words come from the program on the PATH.
ln -s "$counterctl" "$root/bin/counterctl"
mkfifo "$root/fifo"
printf 'bus,port,id,name,kind,place,group\r\nline1,COM1,03,Line 3 output,up-counter,,outputs\r\nline1,,1A,Hall clock,clock,,clocks\r\nline2,COM2,1B,Gate,clock,,clocks\r\n' \
    >"$root/site.csv"

complete_line() {
    timeout 10 env -i HOME="$root/home" PATH="$root/bin" COUNTERCTL_COMPLETION_ROOT="$root" \
        /bin/bash -c \
        'source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; _counterctl; echo "${COMPREPLY[*]}"' \
        _ "$completion" "$1"
}
check() {
    local got
    got=$(complete_line "$2") || got="(failed: $?)"
    [ "$got" = "$3" ] || fail "$1: completion of '$2' gave '$got', expected '$3'"
}

coms='COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8'
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0
serial="$by_id /dev/ttyUSB0 /dev/ttyACM1 /dev/ttyS0"
check "the user's settings file" 'counterctl --port ' "$coms tcp://home-file:4001 $serial"
# A file --ini names stands instead of the user's, even where it cannot be read.
check "--ini names a file it cannot read" "counterctl --ini=$root/none.INI --port " "$coms $serial"
check "--ini names the file" "counterctl --ini $root/hall.INI --port " \
    "$coms tcp://bus-hall.local:4001 rfc2217://[fd00::7]:2001 $serial"
check "device names" 'counterctl --port /dev/tty' '/dev/ttyUSB0 /dev/ttyACM1 /dev/ttyS0'
check "by-id after --port=" 'counterctl --port=/dev/serial/by-id/usb' "$by_id"
# Bash puts back only what follows the last ':' of its own word.
check "network name" "counterctl --ini $root/hall.INI --port=tcp://bus" '//bus-hall.local:4001'
check "a pipe as the settings file is not read" "counterctl --ini $root/fifo --port COM" "$coms"
check "short option" 'counterctl -' '--port --ini --site --bus --rs485 --wait -v --verbose --store-root --help --version'
check "after -v" 'counterctl -v --port COM1 st' 'start stop status'
# The site's names (blanks escaped), groups and the word site beside the IDs.
check "names of the site --site names" "counterctl --site $root/site.csv number Ha" 'Hall\ clock'
check "groups" "counterctl --site=$root/site.csv set-clock @" '@outputs @clocks'
check "the word site" "counterctl --site $root/site.csv inc s" 'site'
check "no site, no names" 'counterctl number Ha' ''
check "bus names" "counterctl --site $root/site.csv --bus " 'line1 line2'
check "set-clock's --expect" "counterctl --site $root/site.csv set-clock scan --expect G" 'Gate'
# The command words are the program's own (counterctl --list-commands), whichever program the
# line runs; none from a program that is not there.
check "command words" 'counterctl module' 'module-frequency module-power'
check "a program by its path" "$root/bin/counterctl as" 'assign-id'
check "no such program" "$root/none/counterctl st" ''
check "every first argument of a board command is a board" "counterctl --site $root/site.csv rf-power G" 'Gate'
# --wait takes seconds: nothing to offer, and the command after it is still found.
check "after --wait" 'counterctl --wait 30 st' 'start stop status'
# The site is read by its header, as counterctl reads it: columns in another order, a spreadsheet's
# semicolons, byte-order mark and Windows-1252 letters, a quoted cell with blanks around it.
printf '\357\273\277group;kind;id;bus;place;name\r\n" outputs ";up-counter;03;line1;Halle S\374d;Line 3\r\nclocks;clock;1A;line1;;Hall clock\r\n' \
    >"$root/export.csv"
check "names of a spreadsheet's export" "counterctl --site $root/export.csv number L" 'Line\ 3'
check "groups of a spreadsheet's export" "counterctl --site $root/export.csv inc @" '@outputs @clocks'
check "buses of a spreadsheet's export" "counterctl --site $root/export.csv --bus " 'line1'

if [ "$failures" -gt 0 ]; then
    echo "completion-check: $failures check(s) failed" >&2
    exit 1
fi
echo "completion-check: OK"
