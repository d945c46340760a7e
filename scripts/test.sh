#!/usr/bin/env bash
# Installs what the tests need when it is missing (scripts/setup.sh test),
# then builds and runs every test: the Release build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build, and the tests of many threads at once
# under ThreadSanitizer (label `threads`).
#
#   bash scripts/test.sh
#
# Exit status 0 when every test passed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
# (set -e ignores a failure on the left of &&.)
if ! { cmake --workflow --preset test && cmake --workflow --preset test-asan && cmake --workflow --preset test-tsan; }; then
    exit 1
fi
