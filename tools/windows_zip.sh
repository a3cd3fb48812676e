#!/usr/bin/env bash
# Makes the zip for Windows users: morvex.exe (cross-built, static, for
# release), README.txt for Windows (doc/README-windows.txt), the man page as
# text (morvex.txt, told for Windows: the tables beside the exe, ";"), the
# sample listing blt1 and the three dated tables beside the exe, where
# --table finds them; the texts with CR LF line ends.
#     tools/windows_zip.sh [morvex.exe]
#         -> build-windows-zip/morvex-VERSION-windows-x86_64.zip
# Given an exe, packs that one instead of building one. Then runs every
# example of README.txt under Wine from cmd, in the zip unpacked into a
# folder whose name has blanks and non-ASCII letters.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/deps.sh windows
build=${ZIP_BUILD_DIR:-build-windows-zip}
mkdir -p "$build"
exe=${1:-}
if [ -z "$exe" ]; then
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORVEX_WERROR=ON \
        -DMORVEX_BUILD_TREE_TABLES=OFF > /dev/null
    cmake --build "$build" -j"$(nproc)" --target morvex > /dev/null
    exe=$build/morvex.exe
fi
version=$(sed -n 's/^project(morvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=morvex-$version-windows-x86_64
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/morvex.exe" "$exe"
crlf() { sed 's/$/\r/' "$1" > "$2"; }
sed "s/morvex-VERSION-windows/$name/" doc/README-windows.txt > "$build/README.txt"
crlf "$build/README.txt" "$stage/README.txt"
# The man page told for Windows, rendered in UTF-8 with ASCII hyphens and
# minus signs and no word broken, so that an option copied from it can be
# pasted.
cmake -DMAN_IN=doc/morvex.1 -DMAN_OUT="$build/morvex.1" -DMAN_TABLES="the folder of morvex.exe" \
    -DMAN_SEARCHED="the folder of morvex.exe itself, where the zip puts them" -DMAN_FILES="" \
    -DMAN_SEPARATOR="semicolons (;), as in PATH" -P cmake/man_page.cmake
printf '%s\n' ".char \\- \\N'45'" ".char - \\N'45'" | cat - "$build/morvex.1" |
    MANWIDTH=80 groff -man -rHY=0 -Tutf8 -P-cbou > "$build/morvex.txt"
crlf "$build/morvex.txt" "$stage/morvex.txt"
cp examples/blt1 "$stage/blt1"
cp data/*.table "$stage/"
(cd "$build" && rm -f "$name.zip" && zip -q -X -r "$name.zip" "$name")

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/morvex-wine}
python3 tests/windows/zip_readme_test.py "$build/$name.zip" "$(command -v wine || command -v wine64)"
ls -l "$build/$name.zip"
unzip -l "$build/$name.zip"
