#!/usr/bin/env bash
# tildra against the program it wraps, measured in one run on this machine,
# printed as Markdown:
#   1. one file (bible.txt): tildra writing the qor_b stream (--format=qorb,
#      with its check; its default is a frame, which frames.sh measures)
#      against qor_b, compressing and restoring;
#   2. the check's cost: tildra against tildra --no-check, which computes no
#      hash when compressing;
#   3. threads: -T1, -T2 and -T4 on 16 corpus-sized files (copies of
#      book1), all held to the same four processors: -T4 codes four files
#      at once, so it takes a quarter of -T1's time where the four
#      processors are free; beside them, four -T1 processes of four files
#      each, one per processor, show what the machine gives four coders at
#      once (its shared caches and memory, and other work on it);
#   4. with valgrind installed, the instructions each run of 1. executes,
#      which a busy machine does not change.
#
#   bench/tildra.sh [--runs N] [--out FILE] [--threads]
#
# --threads measures 3. alone.
#
# Times are medians of interleaved rounds (run_rounds of bench_lib.sh) after
# a warmup round: wall time, and for the threads the CPU time as well, whose
# total stays the same when the work spreads well over the threads.
# Every restored file is compared with its original before anything is timed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=10
out_file=""
threads_only=false
while (($# > 0)); do
    case $1 in
        --runs)
            runs=$(positive_number --runs "${2:-}")
            shift
            ;;
        --out)
            [[ -n ${2:-} ]] || die "--out needs a file name"
            out_file=$2
            shift
            ;;
        --threads) threads_only=true ;;
        -h | --help)
            sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
            exit 0
            ;;
        *) die "unknown option: $1" ;;
    esac
    shift
done

ensure_tools
build_programs
tildra=$BUILD_DIR/tildra
qor_b=$BUILD_DIR/qor_b
[[ -x $tildra ]] || die "$tildra was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$CORPUS_DIR/bible.txt" "$work/bible.txt"
mkdir "$work/many"
for i in $(seq -w 1 16); do cp "$CORPUS_DIR/book1" "$work/many/book1-$i"; done

# Correctness first: what is timed restores exactly.
"$qor_b" -e "$work/bible.txt" "$work/bible.qorb" >/dev/null
"$tildra" -c --format=qorb "$work/bible.txt" >"$work/bible.tildra.qorb"
"$tildra" -c --format=qorb --no-check "$work/bible.txt" >"$work/bible.nocheck.qorb"
cmp -s "$work/bible.qorb" "$work/bible.nocheck.qorb" || die "tildra --no-check does not write qor_b's bytes"
"$tildra" -dc "$work/bible.tildra.qorb" | cmp -s - "$work/bible.txt" || die "tildra does not restore bible.txt"
"$tildra" -fq --format=qorb -T4 "$work"/many/book1-*
for f in "$work"/many/book1-*[0-9]; do
    "$tildra" -dc "$f.qorb" | cmp -s - "$f" || die "tildra -T4 does not restore $f"
done

# Median wall (or, with a third argument, CPU: user + system) time in
# seconds of command `index` over the rounds of `prefix`.
median() {  # PREFIX INDEX [cpu]
    if [[ -z ${3:-} ]]; then
        sample_stats "$1" "$2" | cut -d' ' -f1
        return
    fi
    jq -r ".results[$2] | .user + .system" "$1".[0-9]*.json | sort -g |
        awk '{ x[NR] = $1 } END { print NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2 }'
}

time_commands() {  # PREFIX COMMAND...
    local prefix=$1
    shift
    run_rounds 1 "$runs" "$prefix" -N "$@"
}

# Instructions executed by a command, counted by callgrind; "-" without
# valgrind.
instructions() {  # COMMAND...
    command -v valgrind >/dev/null || { echo -; return; }
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

if ! $threads_only; then
    log "timing one file"
    time_commands "$work/one" \
        "$qor_b -e $work/bible.txt $work/out.qorb" \
        "$tildra -fq --format=qorb -o $work/out.tildra $work/bible.txt" \
        "$tildra -fq --format=qorb --no-check -o $work/out.nocheck $work/bible.txt" \
        "$qor_b -d $work/bible.qorb $work/back.qorb" \
        "$tildra -dfq -o $work/back.tildra $work/bible.tildra.qorb" \
        "$tildra -dfq -o $work/back.nocheck $work/bible.nocheck.qorb"
fi

log "timing 16 files on 1, 2 and 4 threads"
files=("$work"/many/book1-*[0-9])
apart=""
for cpu in 0 1 2 3; do
    apart+="taskset -c $cpu $tildra -fq --format=qorb -T1 ${files[cpu]} ${files[cpu + 4]} ${files[cpu + 8]} ${files[cpu + 12]} & "
done
time_commands "$work/threads" \
    "taskset -c 0-3 $tildra -fq --format=qorb -T1 ${files[*]}" \
    "taskset -c 0-3 $tildra -fq --format=qorb -T2 ${files[*]}" \
    "taskset -c 0-3 $tildra -fq --format=qorb -T4 ${files[*]}" \
    "bash -c '${apart}wait'"

counts=()
if ! $threads_only; then
    log "counting instructions"
    one_file_commands=(
        "$qor_b -e $work/bible.txt $work/count.qorb"
        "$tildra -fq --format=qorb -o $work/count.tildra $work/bible.txt"
        "$tildra -fq --format=qorb --no-check -o $work/count.nocheck $work/bible.txt"
        "$qor_b -d $work/bible.qorb $work/count.back.qorb"
        "$tildra -dfq -o $work/count.back.tildra $work/bible.tildra.qorb"
        "$tildra -dfq -o $work/count.back.nocheck $work/bible.nocheck.qorb"
    )
    for i in "${!one_file_commands[@]}"; do
        # shellcheck disable=SC2086 # each command is split into its words
        instructions ${one_file_commands[$i]} >"$work/count.$i" &
    done
    wait
    for i in "${!one_file_commands[@]}"; do counts+=("$(cat "$work/count.$i")"); done
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.4f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

one_file_report() {
    local c_qor c_t c_n d_qor d_t d_n
    c_qor=$(median "$work/one" 0); c_t=$(median "$work/one" 1); c_n=$(median "$work/one" 2)
    d_qor=$(median "$work/one" 3); d_t=$(median "$work/one" 4); d_n=$(median "$work/one" 5)
    echo "bible.txt ($(stat -c %s "$work/bible.txt") bytes), median wall time:"
    echo
    echo "| direction | qor_b | tildra | tildra / qor_b | tildra --no-check | check cost (tildra / --no-check) |"
    echo "|---|---|---|---|---|---|"
    echo "| compress | $(ms "$c_qor") ms | $(ms "$c_t") ms | $(ratio "$c_t" "$c_qor") | $(ms "$c_n") ms | $(ratio "$c_t" "$c_n") |"
    echo "| restore | $(ms "$d_qor") ms | $(ms "$d_t") ms | $(ratio "$d_t" "$d_qor") | $(ms "$d_n") ms | $(ratio "$d_t" "$d_n") |"
    echo
    echo "The same runs in instructions executed (callgrind):"
    echo
    echo "| direction | qor_b | tildra | tildra / qor_b | tildra --no-check | check cost (tildra / --no-check) |"
    echo "|---|---|---|---|---|---|"
    echo "| compress | ${counts[0]} | ${counts[1]} | $(ratio "${counts[1]}" "${counts[0]}") | ${counts[2]} | $(ratio "${counts[1]}" "${counts[2]}") |"
    echo "| restore | ${counts[3]} | ${counts[4]} | $(ratio "${counts[4]}" "${counts[3]}") | ${counts[5]} | $(ratio "${counts[4]}" "${counts[5]}") |"
    echo
}

threads_report() {
    local t1 t2 t4 t_apart cpu1 cpu2 cpu4
    t1=$(median "$work/threads" 0); t2=$(median "$work/threads" 1); t4=$(median "$work/threads" 2)
    t_apart=$(median "$work/threads" 3)
    cpu1=$(median "$work/threads" 0 cpu); cpu2=$(median "$work/threads" 1 cpu); cpu4=$(median "$work/threads" 2 cpu)
    echo "16 copies of book1 ($(stat -c %s "$CORPUS_DIR/book1") bytes each), compressed on processors 0-3:"
    echo
    echo "| | -T1 | -T2 | -T4 | -T1 / -T2 | -T1 / -T4 |"
    echo "|---|---|---|---|---|---|"
    echo "| wall time | $(ms "$t1") ms | $(ms "$t2") ms | $(ms "$t4") ms | $(ratio "$t1" "$t2")x | $(ratio "$t1" "$t4")x |"
    echo "| CPU time | $(ms "$cpu1") ms | $(ms "$cpu2") ms | $(ms "$cpu4") ms | $(ratio "$cpu1" "$cpu2") | $(ratio "$cpu1" "$cpu4") |"
    echo
    echo "Four -T1 processes of four files each, one per processor: $(ms "$t_apart") ms wall time," \
        "$(ratio "$t1" "$t_apart")x -T1's speed; -T4 takes $(ratio "$t4" "$t_apart") of their time."
    echo
}

report() {
    echo "## tildra: $(nproc) processors, $runs runs each, $TILDRA_BUILT_FROM"
    echo
    $threads_only || one_file_report
    threads_report
    echo "Load average when done: $(cut -d' ' -f1-3 /proc/loadavg)"
}

if [[ -n $out_file ]]; then
    report | tee "$out_file"
else
    report
fi
