#!/usr/bin/env bash
# Builds the main build (Debug, build/) and runs every one of its tests:
#     tools/test.sh
# The other builds (sanitizers, release, clang, the POSIX twins, Windows
# under Wine) are tools/matrix.sh; CI runs both.
set -euo pipefail
cd "$(dirname "$0")/.."

exec bash tools/matrix.sh test
