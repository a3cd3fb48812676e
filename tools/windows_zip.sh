#!/usr/bin/env bash
# Makes the zip for Windows users: morvex.exe (cross-built, static, for
# release), the README and the man page as text with CR LF line ends, and
# the three dated tables beside the exe, where --table finds them.
#     tools/windows_zip.sh          -> build-windows-zip/morvex-VERSION-windows-x86_64.zip
# Then checks, under Wine, that the unpacked exe runs and finds its tables.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/deps.sh windows
build=${ZIP_BUILD_DIR:-build-windows-zip}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORVEX_WERROR=ON \
    -DMORVEX_BUILD_TREE_TABLES=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target morvex > /dev/null
version=$(sed -n 's/^project(morvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=morvex-$version-windows-x86_64
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/morvex.exe" "$build/morvex.exe"
crlf() { sed 's/$/\r/' "$1" > "$2"; }
crlf README.md "$stage/README.txt"
# The tables' folder of this install is the exe's own.
sed 's|@CMAKE_INSTALL_FULL_DATADIR@/morvex|(the folder of morvex.exe)|g' doc/morvex.1 |
    MANWIDTH=80 groff -man -Tascii -P-cbou 2> /dev/null > "$build/morvex.txt"
crlf "$build/morvex.txt" "$stage/morvex.txt"
cp data/*.table "$stage/"
(cd "$build" && rm -f "$name.zip" && zip -q -X -r "$name.zip" "$name")

# The unpacked zip, run from another folder: the tables are found beside
# the exe.
check=$(mktemp -d "${TMPDIR:-/tmp}/morvex-zip.XXXXXX")
trap 'rm -rf "$check"' EXIT
(cd "$check" && unzip -q "$root/$build/$name.zip")
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/morvex-wine}
got=$(cd "$check" && wine "$check/$name/morvex.exe" --table 1988-02 --which 818-805-1234)
[ "$got" = "818-805-1234 CAGLE" ] || { echo "windows_zip.sh: --table 1988-02 gave: $got" >&2; exit 1; }
ls -l "$build/$name.zip"
unzip -l "$build/$name.zip"
