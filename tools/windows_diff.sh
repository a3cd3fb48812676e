#!/usr/bin/env bash
# Runs the Windows morvex.exe under Wine and the Linux build on the same
# cases and compares what each writes: every file it leaves, its standard
# output and standard error, and its exit status, byte for byte.
#     tools/windows_diff.sh [linux-morvex] [morvex.exe]
# Defaults: build-release/morvex and build-windows/morvex.exe. The cases:
# the sample listing and listings from bench/make_listing, across the
# parameter-string forms, --format csv and jsonl, --which, and the A mode
# into empty, partly filled and full directories.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

linux=$(realpath "${1:-build-release/morvex}")
windows=$(realpath "${2:-build-windows/morvex.exe}")
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/morvex-wine}
wine=$(command -v wine || command -v wine64)

work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-diff.XXXXXX")
# One Wine server for every run, not one started each time.
wineserver -p 2>/dev/null || true
trap 'rm -rf "$work"' EXIT

# The listings: the sample, and made-up ones of several sizes, shares of
# reachable boards and seeds.
mkdir -p "$work/listings"
g++ -std=c++20 -O2 -Isrc -o "$work/make_listing" bench/make_listing.cpp \
    src/outdial/*.cpp src/text/*.cpp src/os/*.cpp -lpthread
cp examples/blt1 "$work/listings/sample"
"$work/make_listing" 60 50 1 > "$work/listings/small"
"$work/make_listing" 400 90 7 > "$work/listings/mixed"
"$work/make_listing" 3200 100 11 > "$work/listings/many"

cases=0
mismatched=0

# run_case NAME SETUP ARGS...: SETUP (a function) fills the folder the run
# starts in; both programs start from the same bytes.
run_case() {
    local name=$1 setup=$2
    shift 2
    cases=$((cases + 1))
    local l="$work/case/linux" w="$work/case/windows"
    rm -rf "$work/case"
    mkdir -p "$l" "$w"
    "$setup" "$l"
    "$setup" "$w"
    local ls=0 ws=0
    (cd "$l" && "$linux" "$@" > ../linux.out 2> ../linux.err < /dev/null) || ls=$?
    (cd "$w" && "$wine" "$windows" "$@" > ../windows.out 2> ../windows.err < /dev/null) || ws=$?
    local why=()
    [ "$ls" = "$ws" ] || why+=("status $ls against $ws")
    cmp -s "$work/case/linux.out" "$work/case/windows.out" || why+=("standard output")
    cmp -s "$work/case/linux.err" "$work/case/windows.err" || why+=("standard error")
    diff -r -q "$l" "$w" > /dev/null || why+=("files: $(diff -r -q "$l" "$w" | head -3 | tr '\n' ' ' || true)")
    if [ ${#why[@]} -gt 0 ]; then
        mismatched=$((mismatched + 1))
        echo "MISMATCH $name (morvex $*): ${why[*]}"
        if [ -n "${MORVEX_DIFF_VERBOSE:-}" ]; then
            diff "$work/case/linux.err" "$work/case/windows.err" | head -5 || true
            diff "$work/case/linux.out" "$work/case/windows.out" | head -5 || true
        fi
    fi
}

listing=""
with_listing() { cp "$work/listings/$listing" "$1/blt1"; }
with_nothing() { :; }

# Directory files as earlier runs left them: partly filled by one run of
# the small listing, full after the big one.
make_adial() {
    local into=$1 from=$2
    mkdir -p "$into"
    cp "$work/listings/$from" "$into/blt1"
    (cd "$into" && "$linux" --quiet A > /dev/null 2>&1) || true
    rm -f "$into/blt1"
}
make_adial "$work/partly" small
make_adial "$work/full" many
make_adial "$work/full" many
adial_state=""
with_adial() {
    with_listing "$1"
    [ -z "$adial_state" ] || cp "$work/$adial_state"/* "$1/"
}

params=("" abc 0abc- 0abcnde- AB ABCDEF f 0 - xyz "0fedcba" "aBc")
for listing in sample small mixed many; do
    for p in "${params[@]}"; do
        run_case "$listing board list '$p'" with_listing blt1 out.txt "$p"
    done
    run_case "$listing default" with_listing
    run_case "$listing parameters only" with_listing 0bce
    for f in csv jsonl; do
        run_case "$listing $f" with_listing --format "$f" blt1 out.$f
        run_case "$listing $f summary" with_listing --format="$f" --summary blt1 out.$f 0bce
    done
    for adial_state in "" partly full; do
        run_case "$listing A into ${adial_state:-empty}" with_adial A
        run_case "$listing a with a name into ${adial_state:-empty}" with_adial a blt1
    done
    adial_state=""
done
listing=sample
run_case "which" with_nothing --which 212-200-1234 "(818) 805-0000" 999-999-9999
run_case "which, no number" with_nothing --which 12
run_case "which, 1988-02" with_nothing --table 1988-02 --which 415-221-0000
run_case "dump table" with_nothing --dump-table
run_case "help" with_nothing H
run_case "version" with_nothing --version
run_case "missing listing" with_nothing nothere out.txt
run_case "too many arguments" with_listing a b c d
run_case "unknown option" with_listing --nonsense

echo "windows differential: $cases cases, $mismatched mismatched ($(wine --version))"
[ "$mismatched" -eq 0 ]
