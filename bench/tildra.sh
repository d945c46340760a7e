#!/usr/bin/env bash
# tildra against the program it wraps, measured in one run on this machine,
# printed as Markdown:
#   1. one file (bible.txt): tildra (auto, which picks qor_b here, with its
#      check) against qor_b, compressing and restoring;
#   2. the check's cost: tildra against tildra --no-check;
#   3. threads: -T4 against -T1 on 16 corpus-sized files (copies of book1),
#      both held to the same four processors.
#
#   bench/tildra.sh [--runs N] [--out FILE]
#
# Times are hyperfine medians of interleaved rounds after a warmup round.
# Every restored file is compared with its original before anything is timed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=10
out_file=""
while (($# > 0)); do
    case $1 in
        --runs)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number"
            runs=$2
            shift
            ;;
        --out)
            [[ -n ${2:-} ]] || die "--out needs a file name"
            out_file=$2
            shift
            ;;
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
"$tildra" -c "$work/bible.txt" >"$work/bible.tildra.qorb"
"$tildra" -c --no-check "$work/bible.txt" >"$work/bible.nocheck.qorb"
cmp -s "$work/bible.qorb" "$work/bible.nocheck.qorb" || die "tildra --no-check does not write qor_b's bytes"
"$tildra" -dc "$work/bible.tildra.qorb" | cmp -s - "$work/bible.txt" || die "tildra does not restore bible.txt"
"$tildra" -fq -T4 "$work"/many/book1-*
for f in "$work"/many/book1-*[0-9]; do
    "$tildra" -dc "$f.qorb" | cmp -s - "$f" || die "tildra -T4 does not restore $f"
done

# Median of command `index` in hyperfine's JSON.
median() {  # JSON INDEX
    jq -r ".results[$2].median" "$1"
}

time_commands() {  # JSON COMMAND...
    local json=$1
    shift
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1 ||
        hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null
}

log "timing one file"
time_commands "$work/one.json" \
    "$qor_b -e $work/bible.txt $work/out.qorb" \
    "$tildra -fq -o $work/out.tildra $work/bible.txt" \
    "$tildra -fq --no-check -o $work/out.nocheck $work/bible.txt" \
    "$qor_b -d $work/bible.qorb $work/back.qorb" \
    "$tildra -dfq -o $work/back.tildra $work/bible.tildra.qorb" \
    "$tildra -dfq -o $work/back.nocheck $work/bible.nocheck.qorb"

log "timing 16 files on 1 and 4 threads"
files=("$work"/many/book1-*[0-9])
time_commands "$work/threads.json" \
    "taskset -c 0-3 $tildra -fq -T1 ${files[*]}" \
    "taskset -c 0-3 $tildra -fq -T4 ${files[*]}"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

report() {
    local c_qor c_t c_n d_qor d_t d_n t1 t4
    c_qor=$(median "$work/one.json" 0); c_t=$(median "$work/one.json" 1); c_n=$(median "$work/one.json" 2)
    d_qor=$(median "$work/one.json" 3); d_t=$(median "$work/one.json" 4); d_n=$(median "$work/one.json" 5)
    t1=$(median "$work/threads.json" 0); t4=$(median "$work/threads.json" 1)
    echo "## tildra: $(nproc) processors, $runs runs each, $TILDRA_BUILT_FROM"
    echo
    echo "bible.txt ($(stat -c %s "$work/bible.txt") bytes), median wall time:"
    echo
    echo "| direction | qor_b | tildra | tildra / qor_b | tildra --no-check | check cost (tildra / --no-check) |"
    echo "|---|---|---|---|---|---|"
    echo "| compress | $(ms "$c_qor") ms | $(ms "$c_t") ms | $(ratio "$c_t" "$c_qor") | $(ms "$c_n") ms | $(ratio "$c_t" "$c_n") |"
    echo "| restore | $(ms "$d_qor") ms | $(ms "$d_t") ms | $(ratio "$d_t" "$d_qor") | $(ms "$d_n") ms | $(ratio "$d_t" "$d_n") |"
    echo
    echo "16 copies of book1 ($(stat -c %s "$CORPUS_DIR/book1") bytes each), compressed on processors 0-3:"
    echo
    echo "| -T1 | -T4 | speed-up |"
    echo "|---|---|---|"
    echo "| $(ms "$t1") ms | $(ms "$t4") ms | $(ratio "$t1" "$t4")x |"
}

if [[ -n $out_file ]]; then
    report | tee "$out_file"
else
    report
fi
