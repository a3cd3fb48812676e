#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (Debug, build-asan/) and runs every one of them:
#     tools/test.sh
# The sanitizers cost a run of the tests about twice the time and find
# what a plain build lets pass; the plain Debug build is the `test`
# workflow. The other builds (release with clang, ThreadSanitizer, the
# POSIX twins, Windows under Wine) are tools/matrix.sh; CI runs both.
set -euo pipefail
cd "$(dirname "$0")/.."

exec bash tools/matrix.sh asan
