#!/usr/bin/env bash
# The benchmarks' timing rounds (run_rounds of bench/bench_lib.sh) go on only
# while every timed command exits 0 and writes the bytes it must: a command
# that leaves its output unwritten, or wrong, or fails, stops the benchmark
# instead of counting as fast. Times nothing; needs hyperfine.
# Usage: bench_rounds_test.sh SOURCE_DIR
set -u
source "$1/tests/shell/check_lib.sh"
command -v hyperfine >/dev/null || skip "hyperfine is not installed"
source "$1/bench/bench_lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'the bytes the command must write\n' >"$scratch/expected"

# name | timed command (OUT is its output) | what run_rounds must do
cases=(
    "right bytes|cp EXPECTED OUT|go on"
    "output left from an earlier round, none written|true|stop"
    "other bytes|printf other >OUT|stop"
    "a failing command|cp EXPECTED OUT && false|stop"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name command want <<<"$entry"
    out="$scratch/out"
    cp "$scratch/expected" "$out"
    command=${command//EXPECTED/$(printf '%q' "$scratch/expected")}
    command=${command//OUT/$(printf '%q' "$out")}
    (
        ROUND_OUTPUTS=("$out")
        ROUND_EXPECTED=("$scratch/expected")
        run_rounds 0 2 "$scratch/times" --command-name "$name" "$command"
    ) >"$scratch/log" 2>&1
    status=$?
    if [[ $want == "go on" && $status -ne 0 ]]; then
        fail "$name: run_rounds stopped: $(tail -n 1 "$scratch/log")"
    elif [[ $want == stop && $status -eq 0 ]]; then
        fail "$name: run_rounds timed it as if it had worked"
    elif [[ $want == "go on" && ! -f $scratch/times.2.json ]]; then
        fail "$name: no times written for the second round"
    fi
    rm -f "$scratch"/times*
done
finish
