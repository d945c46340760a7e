#!/usr/bin/env bash
# Times the library beside the programs built on it, in one run, and prints a
# Markdown table: for each format and direction, the program, the one-shot
# call, and streaming through 64 KiB and 4 KiB buffers (bench/library_tool),
# with medians of interleaved rounds and the ratios the library is held to.
#
#   bench/library.sh [--runs N] [--cpu N] [FILE]
#
# FILE is tests/corpus/bible.txt unless another is named. Every output is
# compared with the program's own before anything is timed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=10
file="$CORPUS_DIR/bible.txt"
while (($# > 0)); do
    case $1 in
        --runs)
            runs=$(positive_number --runs "${2:-}")
            shift
            ;;
        --cpu)
            set_bench_cpu "${2:-}"
            shift
            ;;
        -h | --help) usage 0 ;;
        -*) log "unknown option: $1"; usage 1 >&2 ;;
        *) file=$1 ;;
    esac
    shift
done
[[ -f $file ]] || die "no such file: $file"

ensure_tools
build_programs
tool="$BUILD_DIR/bench/library_tool"
[[ -x $tool ]] || die "$tool was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-library.XXXXXX")
trap 'rm -rf "$work"' EXIT
note_load

ways=(program oneshot stream-65536 stream-4096)
way_cmd() {  # WAY PROGRAM MODE IN OUT
    local way=$1 program=$2 mode=$3 in=$4 out=$5
    case $way in
        program) printf '%q %s %q %q >/dev/null' "$BUILD_DIR/$program" "$mode" "$in" "$out" ;;
        oneshot) printf '%q oneshot %s %s %q %q' "$tool" "$mode" "$program" "$in" "$out" ;;
        stream-*) printf '%q stream %s %s %s %q %q' "$tool" "${way#stream-}" "$mode" "$program" "$in" "$out" ;;
    esac
}

echo "## The library beside the programs: $(basename "$file") ($(file_size "$file") bytes)"
echo
machine_summary
echo "- Medians of $runs interleaved rounds after one warmup round; $(placement)"
echo
echo "| format | direction | program | one-shot | ratio | stream 64 KiB | ratio to one-shot | stream 4 KiB | ratio to one-shot |"
echo "|---|---|---|---|---|---|---|---|---|"
for program in zarn qor_a qor_b; do
    packed="$work/$program.packed"
    eval "$(way_cmd program "$program" -e "$file" "$packed")"
    for mode in -e -d; do
        in=$file
        [[ $mode == -d ]] && in=$packed
        args=()
        for way in "${ways[@]}"; do
            out="$work/$program$mode.$way"
            eval "$(way_cmd "$way" "$program" "$mode" "$in" "$out")"
            if [[ $mode == -e ]]; then
                cmp -s "$out" "$packed" || die "$way $program $mode: not the program's bytes"
            else
                cmp -s "$out" "$file" || die "$way $program $mode: not the original bytes"
            fi
            args+=(-n "$way" "$(way_cmd "$way" "$program" "$mode" "$in" "$out")")
        done
        prefix="$work/times-$program$mode"
        run_rounds 1 "$runs" "$prefix" "${args[@]}"
        medians=()
        for index in 0 1 2 3; do
            read -r median _ < <(sample_stats "$prefix" "$index")
            medians+=("$median")
        done
        awk -v f="$program" -v d="$([[ $mode == -e ]] && echo compress || echo restore)" \
            -v p="${medians[0]}" -v o="${medians[1]}" -v s="${medians[2]}" -v t="${medians[3]}" 'BEGIN {
            printf "| %s | %s | %.3f s | %.3f s | %.3f | %.3f s | %.3f | %.3f s | %.3f |\n",
                   f, d, p, o, o / p, s, s / o, t, t / o }'
    done
done
