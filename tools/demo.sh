#!/usr/bin/env bash
# Builds morvex and runs it on the sample listing in a scratch directory,
# so the repository is never written to; shows the start of each file the
# run wrote (the board list, the Adial directory files, the records), then
# removes the directory. Arguments are passed on to morvex.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/tools/deps.sh" default
echo "demo.sh: building build/morvex (cmake --workflow --preset default; a minute the first time)"
log=$(mktemp /tmp/morvex-demo-build.XXXXXX)
if ! cmake --workflow --preset default > "$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
fi
rm -f "$log"
scratch="$(mktemp -d /tmp/morvex-demo.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
cp "$root/examples/blt1" "$scratch/blt1"
cd "$scratch"
echo "demo.sh: morvex $* (in $scratch, which holds the sample listing as blt1)"
status=0
"$root/build/morvex" "$@" || status=$?
echo "demo.sh: morvex ended with status $status"
for f in *; do
    [ "$f" = blt1 ] || [ ! -f "$f" ] && continue
    case "$f" in
        BBS*.DAT)
            # A count of three characters, then records of 74 without line ends.
            echo "--- $f: count \"$(head -c 3 "$f")\", the first records:"
            tail -c +4 "$f" | fold -w 74 | head -n 5
            ;;
        *)
            echo "--- $f (first 20 lines):"
            head -n 20 "$f" | tr -d '\r'
            ;;
    esac
done
exit "$status"
