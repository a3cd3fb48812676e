#!/usr/bin/env bash
# Builds and runs every test: the debug build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh
cmake --workflow --preset test
cmake --workflow --preset asan
cmake --workflow --preset scalar
