#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one:
#     tools/fuzz.sh [seconds [workers]]     default: 60 seconds, 1 worker
# Each target runs for the given time in as many processes, which share one
# copy of its seed corpus. Fails on any crash, leak, timeout or sanitizer
# report; the input that caused it and the logs are kept in fuzz-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-${FUZZ_SECONDS:-60}}
workers=${2:-${FUZZ_WORKERS:-1}}
build=${FUZZ_BUILD_DIR:-build-fuzz}
out=${FUZZ_OUT_DIR:-fuzz-out}
case "$seconds$workers" in *[!0-9]*) echo "usage: tools/fuzz.sh [seconds [workers]]" >&2; exit 2 ;; esac

bash tools/deps.sh fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target listing_fuzz --target adial_fuzz -j"$(nproc)"
build=$(cd "$build" && pwd)

# The scratch files of every run go to a file system in memory when there
# is one; all of it is removed at the end.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/morvex-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

status=0
for target in listing adial; do
    corpus="$work/corpus-$target"
    logs="$out/$target-logs"
    rm -rf "$logs"
    mkdir -p "$corpus" "$work/tmp-$target" "$logs"
    cp fuzz/corpus/"$target"/* "$corpus"/
    log="$out/$target.log"
    echo "fuzzing $target for ${seconds}s in $workers process(es)"
    flags=(-max_total_time="$seconds" -detect_leaks=1 -timeout=10 -rss_limit_mb=2048
           -max_len=4096 -dict="$root/fuzz/$target.dict" -print_final_stats=1
           -artifact_prefix="$out/$target-")
    # Several workers share the corpus and pick up each other's finds.
    [ "$workers" -gt 1 ] && flags+=(-jobs="$workers" -workers="$workers" -reload=1)
    # A small quarantine: a run's allocations are freed long before 16 MB of
    # others come by, and a large one costs fresh pages on every run.
    if ! (cd "$logs" && TMPDIR="$work/tmp-$target" \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1:quarantine_size_mb=16 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/${target}_fuzz" "${flags[@]}" "$corpus" >"$log" 2>&1); then
        echo "FAILED: $target (see $log and $logs/)"
        cat "$log" "$logs"/*.log 2>/dev/null |
            grep -E 'ERROR|runtime error|invariant broken|Test unit written' | head -n 20 || true
        status=1
        continue
    fi
    # With workers, the main log repeats theirs.
    logged=("$log")
    [ "$workers" -gt 1 ] && logged=("$logs"/*.log)
    # A report that did not end the run (or a worker's crash the main
    # process let pass) still counts as a failure.
    if cat "${logged[@]}" |
        grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|deadly signal|Test unit written'; then
        echo "FAILED: $target reported a sanitizer error (see $log and $logs/)"
        status=1
        continue
    fi
    runs=$(cat "${logged[@]}" | awk '/^stat::number_of_executed_units/ { n += $2 } END { print n + 0 }')
    echo "$target: $runs executions in ${seconds}s by $workers worker(s):" \
        "$((runs / (seconds > 0 ? seconds : 1) / workers)) per second per worker"
done
exit $status
