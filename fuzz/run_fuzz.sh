#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), makes their seed corpora and runs each target
# for a fixed time, a few side by side.
#
#   fuzz/run_fuzz.sh [seconds per target]     (default 30)
#
# Exits with status 1 when any target reports a finding: a crash, a sanitizer
# report, a broken expectation, a leak, an input that runs too long or uses
# too much memory. The input that caused it is kept in
# build/fuzz/findings/<target>/ and the target's log in build/fuzz/logs/.
# What a target learns is kept in build/fuzz/corpus/<target>/ for the next run.
#
# Needs the Debian packages clang and libclang-rt-14-dev (or the clang
# version's own libclang-rt-<version>-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run_fuzz.sh [seconds per target]" >&2
    exit 2
fi

targets=(
    decompress_fuzzer decompress_new_handle_fuzzer
    zarn_stream_decode_fuzzer qor_a_stream_decode_fuzzer qor_b_stream_decode_fuzzer
    zarn_stream_round_trip_fuzzer qor_a_stream_round_trip_fuzzer qor_b_stream_round_trip_fuzzer
    frame_decompress_fuzzer frame_stream_decode_fuzzer frame_read_range_fuzzer frame_round_trip_fuzzer
    options_fuzzer
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/logs"

# Each PPM handle holds a context store of some 5 MB, up to 70 MB once a
# stream has needed many records and blocks of counts (the one-shot target
# keeps seven handles, two or three per format);
# the memory limit leaves room for that and for the sanitizers' own
# bookkeeping. An input that takes longer
# than -timeout seconds counts as a hang.
#
# -entropic_scale_per_exec_time gives an input of the corpus less of the
# fuzzer's attention the longer it runs against the corpus's average (a
# tenth at ten times the average), and more when it is quicker (up to three
# times at a quarter). A few slow inputs took most of the targets' time:
# in the round trips those that fill the PPM pool first (some 26 KiB coded
# three times, about 100 ms each under the sanitizers, where most inputs
# take under 1 ms). Every input is still run, checked and mutated, with the
# same checks.
fuzz_options=(-rss_limit_mb=2048 -timeout=60 -max_len=4096 -print_final_stats=1
              -entropic_scale_per_exec_time=1)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Targets run side by side, one for each processor up to four (each may
# take up to the memory limit above); their lines come out in the order of
# the list.
run_target() {
    rm -f "$build/logs/$1.result"
    local target=$1 corpus="$build/corpus/$1" findings="$build/findings/$1" log="$build/logs/$1.log"
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    local status=0
    "$build/fuzz/$target" "${fuzz_options[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" >"$log" 2>&1 || status=$?
    local executions rate result="no finding"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        result="FINDING (exit status $status): see $log and $findings/"
    fi
    printf '%-30s %10s %8s  %s\n' "$target" "${executions:-?}" "${rate:-?}" "$result" >"$build/logs/$target.result"
}
side_by_side=$(nproc)
[ "$side_by_side" -le 4 ] || side_by_side=4
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$side_by_side" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

failed=()
printf '%-30s %10s %8s  %s\n' target executions exec/s result
for target in "${targets[@]}"; do
    result="$build/logs/$target.result"
    if [ ! -f "$result" ]; then
        printf '%-30s %10s %8s  %s\n' "$target" "?" "?" "FINDING: the run left no result; see $build/logs/$target.log"
        failed+=("$target")
        continue
    fi
    cat "$result"
    if grep -q ' FINDING ' "$result"; then
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    for target in "${failed[@]}"; do
        echo "--- $target" >&2
        grep -E -m 20 'ERROR|SUMMARY|fuzz expectation|runtime error|Test unit written' \
            "$build/logs/$target.log" >&2 || true
    done
    exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
