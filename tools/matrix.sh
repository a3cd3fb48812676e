#!/usr/bin/env bash
# Builds and runs every test in each build of the matrix:
#     tools/matrix.sh [preset...]
# By default: release with clang++, the POSIX twins of the Linux-only
# calls, ThreadSanitizer, and then the Windows build under Wine with its
# differential (tools/windows.sh). ASan+UBSan is tools/test.sh; "asan",
# "test" (plain Debug) and "release" (g++ -O3, the build to install from)
# may be named too. Each build of the tests costs CI a minute or two on
# two cores: the plain Debug build is left out, the sanitized one runs
# every test the same, and g++'s optimised build is left to
# tools/package.sh, which builds the program so with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(clang posix tsan windows)

linux=()
for p in "${presets[@]}"; do [ "$p" != windows ] && linux+=("$p"); done
[ ${#linux[@]} -gt 0 ] && bash tools/deps.sh "${linux[@]}"
for p in "${presets[@]}"; do
    echo "=== $p"
    start=$SECONDS
    if [ "$p" = windows ]; then
        # Wine's prefix and server are made ready there first.
        bash tools/windows.sh
    else
        cmake --workflow --preset "$p"
    fi
    echo "=== $p passed in $((SECONDS - start)) s"
done
