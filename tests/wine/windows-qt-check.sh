#!/usr/bin/env bash
# scripts/windows-qt takes only a finished build for its cache: a prefix without its stamp (a
# build that stopped, a folder made by hand) is not a Qt; one with it is used without a build.
#   windows-qt-check.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
fail() { echo "windows-qt-check: $*" >&2; exit 1; }

prefix=$("$script" --prefix)
case "$prefix" in
"$XDG_CACHE_HOME"/counter-display/qt-[0-9]*-mingw64-static-[0-9a-f][0-9a-f]*) ;;
*) fail "prefix $prefix is not named by version, linkage and flags under the cache" ;;
esac
shared=$("$script" --shared --prefix)
[ "$shared" != "$prefix" ] || fail "static and shared share $prefix"

"$script" --query >/dev/null 2>&1 && fail "an empty cache was taken for a Qt"
mkdir -p "$prefix/lib/cmake/Qt6"
"$script" --query >/dev/null 2>&1 && fail "a prefix without its stamp was taken for a Qt"
touch "$prefix/.counter-display-qt"
[ "$("$script" --query)" = "$prefix" ] || fail "--query did not name the finished prefix"
# Found: nothing fetched, nothing built, the prefix on the last line.
[ "$("$script" | tail -n 1)" = "$prefix" ] || fail "a run with the cache present did not name it"
[ ! -e "$XDG_CACHE_HOME/counter-display/.lock" ] || fail "a run with the cache present took the build lock"

"$script" --bogus >/dev/null 2>&1 && fail "an unknown option was accepted"
echo "windows-qt-check: ok"
