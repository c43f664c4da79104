#!/usr/bin/env bash
# Sizes of the Windows packages: the installer, the portable zip, and the folder the installer
# leaves under Program Files (a silent install into a throw-away Wine prefix), in bytes.
#   bench/windows_package_sizes.sh [WINDOWS_BUILD_DIR]   default build/windows
# Makes the packages with cpack first when they are not there.
set -euo pipefail

windows=${1:-build/windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
version=$(sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=(.*)/\1/p' "$windows/CMakeCache.txt")
name="counter-display-$version-win64"
packages="$windows/packages"
if [ ! -f "$packages/$name.exe" ] || [ ! -f "$packages/$name.zip" ]; then
  (cd "$windows" && cpack -B packages >/dev/null)
fi

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$wine" wineboot --init >"$work/wine.log" 2>&1
"$wine" "$packages/$name.exe" /S >>"$work/wine.log" 2>&1
"$wineserver" -w
folder="$WINEPREFIX/drive_c/Program Files/Counter Display"
[ -d "$folder" ] || { echo "the installer left no $folder" >&2; exit 1; }

printf '%-44s %10s\n' "installer ($name.exe)" "$(stat -c %s "$packages/$name.exe")"
printf '%-44s %10s\n' "portable zip" "$(stat -c %s "$packages/$name.zip")"
printf '%-44s %10s\n' "installed folder" "$(du -sb "$folder" | cut -f1)"
(cd "$folder" && for f in *; do printf '  %-42s %10s\n' "$f" "$(stat -c %s "$f")"; done)
