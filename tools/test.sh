#!/usr/bin/env bash
# Builds and runs every test in each build:
#     tools/test.sh [preset...]
# By default: debug (test), ASan+UBSan, release with g++ and with clang++,
# the POSIX twins of the Linux-only calls, and ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(test asan release clang posix tsan)

bash tools/deps.sh "${presets[@]}"
for p in "${presets[@]}"; do
    echo "=== $p"
    start=$SECONDS
    cmake --workflow --preset "$p"
    echo "=== $p passed in $((SECONDS - start)) s"
done
