#!/usr/bin/env bash
# A compression that runs out of memory, in the two places it can: when the
# context store is made, after the output is opened, and when the store
# grows in the middle of a stream. Either way exit status 1, "Out of Memory"
# alone on standard error and nothing on standard output; the output file
# keeps exactly the signature written before the store was asked for, or a
# beginning of the complete output when the stream was cut short.
# Usage: out_of_memory_test.sh PROGRAM SIGNATURE CORPUS_DIR
set -u
program=$1
signature=$2
corpus=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

# Runs the program on $1 within $2 KiB of address space and checks what a
# failure for lack of memory leaves.
expect_out_of_memory() {
    rm -f out
    (ulimit -v "$2"; exec "$program" -e "$1" out) > stdout 2> stderr
    status=$?
    [ "$status" -eq 1 ] || fail "$1 in $2 KiB: exit status $status, not 1"
    [ ! -s stdout ] || fail "$1 in $2 KiB: standard output is not empty: $(cat stdout)"
    [ "$(cat stderr)" = "Out of Memory" ] && [ "$(wc -c < stderr)" -eq 14 ] ||
        fail "$1 in $2 KiB: standard error is $(od -c stderr | head -3)"
    [ -f out ] || fail "$1 in $2 KiB: no output file"
}

printf 'some bytes to code\n' > in
# The program starts in some 3.5 MB of address space, and a new context
# store takes some 5 MB more (its index of 2 MB, placed on a 2 MB boundary,
# and its first records): enough to start, too little for the store.
expect_out_of_memory in 6000
[ "$(cat out)" = "$signature" ] && [ "$(wc -c < out)" -eq 4 ] ||
    fail "the output holds $(od -c out | head -3), not the signature $signature"

# Enough for the store to start, too little for the records of alice29.txt
# (the store grows to some 20 MB).
"$program" -e "$corpus/alice29.txt" complete > /dev/null || fail "alice29.txt does not compress"
expect_out_of_memory "$corpus/alice29.txt" 12000
size=$(wc -c < out)
[ "$size" -gt 4 ] && [ "$size" -lt "$(wc -c < complete)" ] && cmp -s -n "$size" out complete ||
    fail "the output cut short by growth is not a beginning of the complete one ($size bytes)"
echo "ok: $program leaves $signature, or a beginning of its output, when it runs out of memory"
