#!/usr/bin/env bash
# Builds morvex and runs it on the sample listing in a scratch directory,
# so the repository is never written to; prints the board list it made.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/tools/deps.sh" default
cmake --workflow --preset default >/dev/null
scratch="$(mktemp -d /tmp/morvex-demo.XXXXXX)"
cp "$root/examples/blt1" "$scratch/blt1"
cd "$scratch"
"$root/build/morvex" "$@"
echo "--- $scratch/mor_vex (first 20 lines):"
head -n 20 mor_vex 2>/dev/null | tr -d '\r' || true
