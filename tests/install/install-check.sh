#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as a package would (prefix /usr) and checks what
# lands there: the file list and modes, the desktop entry, the metainfo, the man pages and the
# bash completion, with the tools the desktops and distributions check them with.
# Usage: install-check.sh CMAKE BUILD_DIR APP_ID VERSION
set -euo pipefail

cmake=$1 build=$2 appid=$3 version=$4
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >/dev/null
root=$dest/usr

# --- the file list ----------------------------------------------------------------------
expected="\
/etc/counter-display/clock-sync.conf 644
/etc/counter-display/clock-sync.conf.example 644
/usr/bin/boardsim 755
/usr/bin/counter-display 755
/usr/bin/counterctl 755
/usr/lib/systemd/system/counter-display-clock-sync.service 644
/usr/lib/systemd/system/counter-display-clock-sync.timer 644
/usr/lib/systemd/system/counterd.service 644
/usr/lib/systemd/system/counterd@.service 644
/usr/lib/sysusers.d/counterd.conf 644
/usr/sbin/counterd 755
/usr/share/applications/$appid.desktop 644
/usr/share/bash-completion/completions/counterctl 644
/usr/share/doc/counter-display/LICENSE 644
/usr/share/doc/counter-display/TallyvaneManual.txt 644
/usr/share/doc/counter-display/changelog.Debian.gz 644
/usr/share/doc/counter-display/copyright 644
/usr/share/doc/counter-display/examples/counterd.conf 644
/usr/share/icons/hicolor/scalable/apps/$appid.svg 644
/usr/share/man/man1/boardsim.1.gz 644
/usr/share/man/man1/counter-display.1.gz 644
/usr/share/man/man1/counterctl.1.gz 644
/usr/share/man/man8/counterd.8.gz 644
/usr/share/metainfo/$appid.metainfo.xml 644"
actual=$(cd "$dest" && find . ! -type d -printf '/%P %m\n' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    fail "installed files differ from the list"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

# --- desktop entry, icon, metainfo: one application ID -----------------------------------
desktop=$root/share/applications/$appid.desktop
metainfo=$root/share/metainfo/$appid.metainfo.xml
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
fi
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/bin/$exec_program" ] || fail "Exec=$exec_program is not an installed program"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$appid" ] || fail "Icon= is not $appid"
# The icon is an SVG document, not a renamed bitmap.
grep -q '<svg ' "$root/share/icons/hicolor/scalable/apps/$appid.svg" || fail "icon is not SVG"

if ! out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) ||
    grep -qE '^[EWIP]:' <<<"$out"; then
    fail "appstreamcli validate: $out"
fi
grep -q "<id>$appid</id>" "$metainfo" || fail "metainfo id is not $appid"
grep -q "<launchable type=\"desktop-id\">$appid.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $appid.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no screenshot"
newest=$(grep -o '<release version="[^"]*" date="[0-9-]*"' "$metainfo" | head -1 |
    sed 's/.*version="\([^"]*\)".*/\1/')
[ "$newest" = "$version" ] || fail "newest metainfo release is '$newest', the project is $version"
# The running program names the same desktop entry (QGuiApplication::desktopFileName). grep
# reads to the end: with -q it would stop at the match, strings would die of SIGPIPE, and
# pipefail would call the check failed whenever the binary holds more text after the name.
strings -el "$root/bin/counter-display" | grep -xF "$appid" >/dev/null ||
    fail "counter-display does not carry $appid"

# --- man pages ---------------------------------------------------------------------------
for page in "$root"/share/man/man1/*.1.gz "$root"/share/man/man8/*.8.gz; do
    name=$(basename "$page" .gz)
    name=${name%.[18]}
    if out=$(zcat "$page" | groff -man -ww -z 2>&1) && [ -z "$out" ]; then :; else
        fail "groff warns on $name.1: $out"
    fi
    if out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) &&
        [ -z "$out" ]; then :; else
        fail "man warns on $name.1: $out"
    fi
    grep -q "Counter Display $version" <(zcat "$page") || fail "$name.1 is not of version $version"
done
# Every option a program's --help names is in its page.
for program in counterctl boardsim counter-display; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/share/man/man1/$program.1.gz" 2>/dev/null)
    for option in $("$root/bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "$option" <<<"$text" || fail "$program.1 does not describe $option"
    done
done

text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/share/man/man8/counterd.8.gz" 2>/dev/null)
for option in $("$root/sbin/counterd" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "counterd.8 does not describe $option"
done

# --- the MQTT service's unit, its user and its example configuration ---------------------
unit=$root/lib/systemd/system/counterd.service
# The program is checked where the unit names it, /usr/sbin, not in this tree.
out=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v "is not executable" || true)
[ -z "$out" ] || fail "systemd-analyze verify: $out"
grep -q '^LoadCredential=broker-password:' "$unit" || fail "the unit does not pass the password as a credential"
grep -q '^\[Install\]' "$unit" || fail "the unit cannot be enabled"
grep -qx 'm counterd dialout' "$root/lib/sysusers.d/counterd.conf" ||
    fail "counterd's user is not in dialout"
sed 's/^# *\(poll\)/\1/' "$root/share/doc/counter-display/examples/counterd.conf" >"$dest/c.conf"
out=$("$root/sbin/counterd" --check-config --config "$dest/c.conf" 2>&1) ||
    fail "the example configuration does not pass --check-config: $out"

# --- bash completion ---------------------------------------------------------------------
# The command words come from the installed counterctl.
complete_line() {
    PATH="$root/bin:$PATH" bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; _counterctl; echo "${COMPREPLY[*]}"' \
        _ "$root/share/bash-completion/completions/counterctl" "$1"
}
check_completion() {
    local got
    got=$(complete_line "$1")
    [ "$got" = "$2" ] || fail "completion of '$1' gave '$got', expected '$2'"
}
check_completion 'counterctl res' 'reset'
check_completion 'counterctl password c' 'clear check'
check_completion 'counterctl --port=COM' 'COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8'
check_completion 'counterctl inc f' 'F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF'
check_completion 'counterctl --port COM2 status 0' \
    '00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F'
check_completion 'counterctl clock 05 12:00:00 ' '24 12'
check_completion 'counterctl rf-frequency 05 ' '913 915 917 919'
check_completion 'counterctl status 05 ' '--json'
check_completion 'counterctl set-clock s' 'scan'
check_completion 'counterctl --rs' '--rs485'
check_completion 'counterctl ports --' '--json --ini'
# Device paths: whatever serial ports this machine has, never a virtual console or another
# terminal (completion-check.sh holds the rest against a made-up /dev).
for got in $(complete_line 'counterctl --port /dev/tty'); do
    [[ $got =~ ^/dev/tty(USB|ACM|S)[0-9]+$ && -e $got ]] || fail "--port /dev/tty gave '$got'"
done
[ "$(complete_line 'counterctl inc 05 ')" = "" ] || fail "completion after the last argument"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install tree OK: $(wc -l <<<"$actual") files"
