#!/usr/bin/env bash
# Installs a build into a folder of its own and moves it: the moved program
# still finds its tables by name, and the man page names the folder they
# were installed to.
#     install_test.sh CMAKE BUILD_DIR POSIX_TWINS
# POSIX_TWINS is 1 for a build whose program cannot tell where it is.
set -euo pipefail
cmake=$1
build=$2
posix_twins=$3

work=$(mktemp -d /tmp/morvex-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
mkdir "$work/here"
cd "$work/here"
unset MORVEX_TABLE_PATH
morvex=$work/moved/bin/morvex
failed=0

# expect STATUS OUTPUT ERRORS ARG...: the run of the moved program.
expect() {
    local status=$1 output=$2 errors=$3 got_status=0
    shift 3
    "$morvex" "$@" >"$work/out" 2>"$work/err" || got_status=$?
    if [ "$got_status" != "$status" ] || [ "$(cat "$work/out")" != "$output" ] ||
        [ "$(cat "$work/err")" != "$errors" ]; then
        echo "FAIL: morvex $*: status $got_status, output:" >&2
        cat "$work/out" "$work/err" >&2
        failed=1
    fi
}

expect 0 "818-805 CALAN" "" --which 818-805
if [ "$posix_twins" = 0 ]; then
    expect 0 "818-805 CAGLE" "" --table 1988-02 --which 818-805
    expect 0 "504-241 LANOR" "" --table outdial-1992-01.table --which 504-241
    expect 255 "" "Error: 1988-03: no such table: not in the current folder, nor as 1988-03, \
1988-03.table or outdial-1988-03.table in $work/moved/share/morvex" --table 1988-03 --which 818-805
fi
export MORVEX_TABLE_PATH=$work/nothing:$work/moved/share/morvex
expect 0 "818-805 CAGLE" "" --table 1988-02 --which 818-805

page=$(gzip -dc "$work/moved/share/man/man1/morvex.1.gz")
# The page names the tables through its string Td.
if ! grep -qxF -- ".ds Td $work/first/share/morvex" <<<"$page"; then
    echo "FAIL: the man page does not name $work/first/share/morvex:" >&2
    grep '^\.ds Td' <<<"$page" >&2
    failed=1
fi
if grep -q '@[A-Z_]*@' <<<"$page"; then
    echo "FAIL: the man page keeps a placeholder:" >&2
    grep '@[A-Z_]*@' <<<"$page" >&2
    failed=1
fi
exit "$failed"
