#!/usr/bin/env bash
# The Windows build in CI: cross-builds morvex.exe and its tests, runs the
# tests under Wine, then the differential against the Linux release build.
#     tools/windows.sh
# Wine keeps its prefix in $WINEPREFIX (default: $TMPDIR/morvex-wine),
# made on the first run and used again after.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh windows release bench
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/morvex-wine}
# The prefix is made once, before the tests start in parallel, and one
# Wine server serves every test instead of one started for each.
wine cmd /c exit 0 > /dev/null 2>&1 || true
wineserver -w # the server that made the prefix ends first
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 > /dev/null 2>&1 || true # its services start once, here
cmake --workflow --preset windows
# The Linux program alone: its tests are other builds' work.
cmake --preset release > /dev/null
cmake --build --preset release --target morvex
bash tools/windows_diff.sh build-release/morvex build-windows/morvex.exe
