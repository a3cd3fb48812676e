#!/usr/bin/env bash
# Runs the Windows morvex.exe under Wine and the Linux build on the same
# cases and compares what each writes (tools/differential.sh's cases).
#     tools/windows_diff.sh [linux-morvex] [morvex.exe]
# Defaults: build-release/morvex and build-windows/morvex.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/morvex-wine}
wine=$(command -v wine || command -v wine64)
# One Wine server for every run, not one started each time.
wineserver -p 2>/dev/null || true

MORVEX_DIFF_NEW_RUNNER=$wine MORVEX_DIFF_LABEL="windows differential ($("$wine" --version))" \
    exec bash tools/differential.sh "${1:-build-release/morvex}" "${2:-build-windows/morvex.exe}"
