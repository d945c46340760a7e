#!/usr/bin/env bash
# stop_test.sh LAUNCHER TILDRA_EXE CORPUS_DIR: tildra.exe stopped while it
# writes a file. Wine hands a SIGINT to a Windows program as Ctrl+C (a
# console control event): the temporary file goes, no output appears, and
# the process ends with STATUS_CONTROL_C_EXIT (0xC000013A, of which Wine
# passes the low byte, 58, on).
set -u
launcher=$1
tildra=$2
corpus=$3
source "$(dirname "${BASH_SOURCE[0]}")/../shell/check_lib.sh"

work=$(mktemp -d)
trap 'kill "$feeder" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
mkfifo slow
# Input that keeps coming for a while, so that the run lasts.
(for _ in $(seq 100); do cat "$corpus/xargs.1"; sleep 0.1; done > slow) &
feeder=$!
"$launcher" "$tildra" --format=qor_b -o out.qorb < slow &
program=$!

temporary=""
for _ in $(seq 200); do
    temporary=$(ls -A | grep '^\.out\.qorb\.tildra-' || true)
    [ -n "$temporary" ] && break
    sleep 0.05
done
[ -n "$temporary" ] || fail "no temporary file appeared beside out.qorb"
kill -INT "$program"
wait "$program"
status=$?
[ "$status" -eq 58 ] || fail "exit status $status after Ctrl+C, not 58 (STATUS_CONTROL_C_EXIT)"
left=$(ls -A | grep -v '^slow$' || true)
[ -z "$left" ] || fail "left behind: $left"
finish
