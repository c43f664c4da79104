#!/usr/bin/env bash
# A record made by the Linux build verifies in the Windows build, and the other way round, at the
# iteration count of new records:
#   record-exchange.sh LINUX_TOOL WINDOWS_TOOL COMMAND...
# COMMAND runs a Windows program (Wine with its prefix). Every step must give exactly the exit
# code it should: a tool that cannot run fails the test, it never passes for a mismatch.
set -euo pipefail
linux=$1 windows=$2
shift 2
if [ ! -x "$linux" ]; then
  echo "record-exchange: no Linux build of the record tool at $linux (build the Linux preset first)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Z\303\244hler 7' >password
printf 'Zahler 7' >wrong

expect() {
  local want=$1
  shift
  local got=0
  "$@" || got=$?
  if [ "$got" != "$want" ]; then
    echo "record-exchange: exit $got, not $want: $*" >&2
    exit 1
  fi
}

expect 0 "$linux" make password from-linux
expect 0 "$@" "$windows" make password from-windows
echo "made on Linux:   $(cat from-linux)"
echo "made on Windows: $(cat from-windows)"
expect 0 "$@" "$windows" verify password from-linux
expect 1 "$@" "$windows" verify wrong from-linux
expect 0 "$linux" verify password from-windows
expect 1 "$linux" verify wrong from-windows
echo "record-exchange: each build verifies the other's record"
