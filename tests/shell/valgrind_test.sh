#!/usr/bin/env bash
# Compresses one file and restores it with one program under Valgrind's
# memcheck. Any memory error, and any block definitely lost at the exit,
# fails the test, as does a restored file that differs from the original.
#
#   valgrind_test.sh <valgrind> <program> <input file>
set -euo pipefail
valgrind="$1"
program="$2"
input="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

memcheck() {
    local log="$work/memcheck.log"
    local status=0
    "$valgrind" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
        --log-file="$log" "$program" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$(basename "$program") $* ended with exit status $status under memcheck" >&2
        cat "$log" "$work/stderr" >&2
        exit 1
    fi
}

memcheck -e "$input" "$work/packed"
memcheck -d "$work/packed" "$work/restored"
if ! cmp -s "$input" "$work/restored"; then
    echo "$(basename "$program"): the restored file differs from $input" >&2
    exit 1
fi
echo "$(basename "$program"): compressed and restored $(basename "$input") under memcheck without an error or a leak"
