#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# FUZZ_SECONDS (default 60) on a copy of its seed corpus. Fails on any crash,
# leak, timeout or sanitizer report; the input that caused it is kept in
# fuzz-out/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
out=${FUZZ_OUT_DIR:-fuzz-out}

MORVEX_FUZZ=1 bash tools/deps.sh
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target listing_fuzz --target adial_fuzz -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

status=0
for target in listing adial; do
    corpus="$work/corpus-$target"
    mkdir -p "$corpus" "$work/tmp-$target"
    cp fuzz/corpus/"$target"/* "$corpus"/
    log="$out/$target.log"
    echo "fuzzing $target for ${seconds}s"
    # The scratch files of each run go below $work, so nothing is left behind.
    if ! TMPDIR="$work/tmp-$target" \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/${target}_fuzz" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -dict="fuzz/$target.dict" -print_final_stats=1 \
        -artifact_prefix="$out/$target-" "$corpus" >"$log" 2>&1; then
        echo "FAILED: $target (see $log)"
        grep -E 'ERROR|runtime error|invariant broken|Test unit written' "$log" | head -n 20 || true
        status=1
        continue
    fi
    # A report that did not end the run still counts as a failure.
    if grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' "$log"; then
        echo "FAILED: $target reported a sanitizer error (see $log)"
        status=1
        continue
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
done
exit $status
