#!/usr/bin/env bash
# Runs two morvex programs on the same cases and compares what each writes:
# every file it leaves, its standard output and standard error, and its exit
# status, byte for byte.
#     tools/differential.sh OLD NEW
# OLD and NEW are programs, or commands in MORVEX_DIFF_OLD_RUNNER and
# MORVEX_DIFF_NEW_RUNNER put before them (wine, for the Windows build).
# The cases: the sample listing and listings from bench/make_listing, across
# the parameter-string forms, --format csv and jsonl, --which, and the A mode
# into empty, partly filled and full directories. With MORVEX_DIFF_ALL=1 (two
# programs of one system), also --sort, --city, --table, standard input and
# output, listings as DOS kept them, damaged directory files and the refusals.
# Set MORVEX_DIFF_VERBOSE=1 to see the first differing lines.
set -euo pipefail
cd "$(dirname "$0")/.."

old=$(realpath "$1")
new=$(realpath "$2")
read -r -a old_runner <<< "${MORVEX_DIFF_OLD_RUNNER:-}"
read -r -a new_runner <<< "${MORVEX_DIFF_NEW_RUNNER:-}"
label=${MORVEX_DIFF_LABEL:-differential}
# A program run in its build tree names its own tree's tables in messages:
# each tree is written ROOT before comparing.
old_root=${MORVEX_DIFF_OLD_ROOT:-$(dirname "$(dirname "$old")")}
new_root=${MORVEX_DIFF_NEW_ROOT:-$(dirname "$(dirname "$new")")}

work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-diff.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# The listings: the sample, and made-up ones of several sizes, shares of
# reachable boards and seeds.
mkdir -p "$work/listings"
cmake --preset bench > /dev/null
cmake --build --preset bench --target make_listing > /dev/null
cp examples/blt1 "$work/listings/sample"
build-bench/bench/make_listing 60 50 1 > "$work/listings/small"
build-bench/bench/make_listing 400 90 7 > "$work/listings/mixed"
build-bench/bench/make_listing 3200 100 11 > "$work/listings/many"

cases=0
mismatched=0

# run_case NAME SETUP ARGS...: SETUP (a function) fills the folder the run
# starts in; both programs start from the same bytes. Standard input is the
# file named by $stdin, else empty.
stdin=/dev/null
run_case() {
    local name=$1 setup=$2
    shift 2
    cases=$((cases + 1))
    local o="$work/case/old" n="$work/case/new"
    rm -rf "$work/case"
    mkdir -p "$o" "$n"
    "$setup" "$o"
    "$setup" "$n"
    local os=0 ns=0
    (cd "$o" && "${old_runner[@]}" "$old" "$@" > ../old.out 2> ../old.err < "$stdin") || os=$?
    (cd "$n" && "${new_runner[@]}" "$new" "$@" > ../new.out 2> ../new.err < "$stdin") || ns=$?
    sed -i "s|$old_root|ROOT|g" "$work/case/old.out" "$work/case/old.err"
    sed -i "s|$new_root|ROOT|g" "$work/case/new.out" "$work/case/new.err"
    local why=()
    [ "$os" = "$ns" ] || why+=("status $os against $ns")
    cmp -s "$work/case/old.out" "$work/case/new.out" || why+=("standard output")
    cmp -s "$work/case/old.err" "$work/case/new.err" || why+=("standard error")
    diff -r -q "$o" "$n" > /dev/null || why+=("files: $(diff -r -q "$o" "$n" | head -3 | tr '\n' ' ' || true)")
    if [ ${#why[@]} -gt 0 ]; then
        mismatched=$((mismatched + 1))
        echo "MISMATCH $name (morvex $*): ${why[*]}"
        if [ -n "${MORVEX_DIFF_VERBOSE:-}" ]; then
            diff "$work/case/old.err" "$work/case/new.err" | head -5 || true
            diff "$work/case/old.out" "$work/case/new.out" | head -5 || true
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
    (cd "$into" && "${old_runner[@]}" "$old" --quiet A > /dev/null 2>&1) || true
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

if [ -n "${MORVEX_DIFF_ALL:-}" ]; then
    # Listings as DOS kept them: tabs, CR LF, lone CRs, NULs, Ctrl-Z, form
    # feeds, long lines, a last line with no end, too short a header.
    {
        printf '\f\f'
        head -n 25 examples/blt1
        printf '(212) 245-4000\tTab\tBoard\t\tSysop\r\n'
        printf '    2400 HST\tdesc\twith tabs\r\n'
        printf '(415) 221-0000 Lone\rCR Board        Sy\0sop\n'
        printf '    9600 desc with a NUL\n'
        printf '(818) 805-0000 %s\n' "$(printf 'x%.0s' $(seq 1 140))"
        printf '    %s\n' "$(printf 'y%.0s' $(seq 1 130))"
        printf '\f(301) 220-0000 After a page break     Sysop\n    1200 desc\n'
        printf '\032(202) 234-0000 After Ctrl-Z\n    1200 desc\n\032\032'
    } > "$work/listings/dos"
    head -n 10 examples/blt1 > "$work/listings/short"
    : > "$work/listings/empty"
    printf '(212) 245-4000 No line end, no header' > "$work/listings/unended"
    for listing in dos short empty unended; do
        run_case "$listing board list" with_listing blt1 out.txt 0abcdef-
        run_case "$listing csv" with_listing --format csv blt1 out.csv 0abcdef
        run_case "$listing A" with_listing A
    done

    for listing in sample mixed; do
        for key in city number name listing; do
            run_case "$listing sort $key" with_listing --sort "$key" blt1 out.txt 0abcn
            run_case "$listing sort $key jsonl" with_listing --sort="$key" --format jsonl blt1 out.jsonl
            run_case "$listing sort $key A" with_listing --sort "$key" A
        done
        run_case "$listing sort twice" with_listing --sort city --sort name blt1 out.txt
        run_case "$listing city" with_listing --city CALAN,DCWAS301- blt1 out.txt
        run_case "$listing city A" with_listing --city CALAN A
        run_case "$listing cities added" with_listing --city CALAN --city NYNYO blt1 out.txt
        run_case "$listing 1988-02" with_listing --table 1988-02 --summary blt1 out.txt
        run_case "$listing quiet" with_listing --quiet blt1 out.txt 0abcdefn
    done
    listing=sample

    stdin=$work/listings/sample
    run_case "standard input and output" with_nothing - - 0abc
    run_case "standard input, csv" with_nothing --format csv - out.csv
    stdin=/dev/null

    with_old_list() { with_listing "$1"; printf 'the old list\n' > "$1/out.txt"; }
    with_folder_out() { with_listing "$1"; mkdir "$1/out.txt"; }
    with_folder_in() { mkdir "$1/blt1"; }
    with_bad_table() { with_listing "$1"; printf 'not a table\n' > "$1/table.txt"; }
    with_bad_adial() { with_listing "$1"; printf 'damaged' > "$1/BBS.DAT"; }
    with_folder_adial() { with_listing "$1"; mkdir "$1/BBS.DAT"; }
    with_read_only_list() { with_old_list "$1"; chmod 444 "$1/out.txt"; }
    run_case "old list replaced" with_old_list blt1 out.txt
    run_case "read-only old list" with_read_only_list blt1 out.txt
    run_case "output is a folder" with_folder_out blt1 out.txt
    run_case "input is a folder" with_folder_in blt1 out.txt
    run_case "output in no folder" with_listing blt1 no/such/out.txt
    run_case "damaged directory file" with_bad_adial A
    run_case "directory file is a folder" with_folder_adial A
    run_case "table not found" with_listing --table 1900-01 blt1 out.txt
    run_case "table file not a table" with_bad_table --table table.txt blt1 out.txt
    run_case "table file missing" with_listing --table ./none.txt blt1 out.txt
    run_case "dump table 1988-02" with_nothing --table 1988-02 --dump-table
    run_case "which, every form" with_nothing --which 1-212-245-4000 +1.415.221.0000 4152210000 "415 221"
    run_case "which, a bad range" with_nothing --which 212-100 212-1000
    for refused in "--sort" "--sort size" "--format" "--format xml" "--format csv --format jsonl" \
        "--city" "--city XX" "--city CALAN1" "--table" "--summary --which 212-200" \
        "--dump-table --which 212-200" "-x" "--" "-- --quiet" "--help extra" "A extra more"; do
        read -r -a args <<< "$refused"
        run_case "refused: $refused" with_listing "${args[@]}"
    done
fi

echo "$label: $cases cases, $mismatched mismatched"
[ "$mismatched" -eq 0 ]
