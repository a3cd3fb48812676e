#!/usr/bin/env bash
# Runs tests of a Windows test program under Wine on a pseudo-terminal, where
# Wine gives the program a working console (without a terminal it has none):
#     on_a_terminal.sh WINE TEST.exe GTEST_FILTER
# MORVEX_TEST_CONSOLE makes a test that finds no console fail, not skip.
set -euo pipefail
wine=$1
program=$2
filter=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/morvex-console.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
(cd "$work" && MORVEX_TEST_CONSOLE=1 script -qec \
    "$(printf '%q ' "$wine" "$program" --gtest_filter="$filter" --gtest_output=xml:result.xml)" \
    typescript > /dev/null 2>&1) || status=$?
# The console echoes every cell it draws: the report is read from the XML.
if [ ! -s "$work/result.xml" ] || [ "$status" != 0 ] || grep -q '<failure' "$work/result.xml"; then
    echo "FAILED on a terminal (status $status):"
    cat "$work/result.xml" 2> /dev/null || sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/typescript"
    exit 1
fi
grep -o 'testcase name="[^"]*"[^>]*result="[a-z]*"' "$work/result.xml"
