#!/usr/bin/env bash
# A compression that runs out of memory after the output is opened: exit
# status 1, "Out of Memory" alone on standard error, nothing on standard
# output, and the output file keeps exactly the signature written before the
# context store was asked for.
# Usage: out_of_memory_test.sh PROGRAM SIGNATURE
set -u
program=$1
signature=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

printf 'some bytes to code\n' > in
# Enough address space to start, too little for the context store.
(ulimit -v 16000; exec "$program" -e in out) > stdout 2> stderr
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ ! -s stdout ] || fail "standard output is not empty: $(cat stdout)"
[ "$(cat stderr)" = "Out of Memory" ] && [ "$(wc -c < stderr)" -eq 14 ] ||
    fail "standard error is $(od -c stderr | head -3)"
[ -f out ] || fail "no output file"
[ "$(cat out)" = "$signature" ] && [ "$(wc -c < out)" -eq 4 ] ||
    fail "the output holds $(od -c out | head -3), not the signature $signature"
echo "ok: $program leaves $signature in its output when it runs out of memory"
