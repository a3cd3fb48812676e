#!/usr/bin/env bash
# Formats the C++ sources with the checked-in .clang-format:
#     tools/format.sh           rewrite every file that is not formatted
#     tools/format.sh --check   list them and fail instead (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

bash tools/deps.sh format
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [ "$check" = 0 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
status=0
for f in "${files[@]}"; do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (run tools/format.sh)"
        status=1
    fi
done
exit "$status"
