#!/usr/bin/env bash
# Where the time of `zarn -d` goes on one file: the program as a user runs
# it, the same writing to /dev/null, the same on an empty stream, and the
# decoding loop alone over the stream held in memory (micro_bench's
# BM_DecodeStream), in interleaved rounds on one processor; printed as a
# Markdown table whose parts add up to the program's median time. Each round
# also measures the core's clock (micro_bench's BM_DependentAdds, one cycle
# per addition), which a shared virtual machine changes with its load, and
# gives the loop in cycles per byte as well.
#
#   bench/zarn_decode.sh [--runs N] [--cpu N] [--no-build] [--instructions] [FILE]
#
# FILE is one of the files micro_bench decodes: bible.txt (the default),
# book1 or kennedy.xls. --instructions adds the instructions per byte of each
# part of the program, counted by Valgrind's callgrind.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=15
build=1
instructions=0
name=bible.txt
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
        --no-build) build=0 ;;
        --instructions) instructions=1 ;;
        -h | --help) usage 0 ;;
        -*) log "unknown option: $1"; usage 1 >&2 ;;
        *) name=$1 ;;
    esac
    shift
done
# micro_bench's stream benchmarks take their file by index (STREAM_FILES).
case $name in
    book1) stream_index=0 ;;
    bible.txt) stream_index=1 ;;
    kennedy.xls) stream_index=2 ;;
    *) die "$name: the loop alone is timed on bible.txt, book1 or kennedy.xls only" ;;
esac
source="$CORPUS_DIR/$name"
[[ -f $source ]] || die "$source is missing"

ensure_tools
if ((build)); then
    build_programs
fi
zarn="$BUILD_DIR/zarn"
micro="$BUILD_DIR/bench/micro_bench"
[[ -x $micro ]] || die "$micro was not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-zarn-decode.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$zarn" -e "$source" "$work/coded"
: >"$work/empty"
"$zarn" -e "$work/empty" "$work/empty.coded"
bytes=$(file_size "$source")
note_load

# The programs through hyperfine (no shell), then the loop in micro_bench,
# once per round; the restored file is checked after every round.
commands=(
    "$(printf '%q -d %q %q' "$zarn" "$work/coded" "$work/restored")"
    "$(printf '%q -d %q /dev/null' "$zarn" "$work/coded")"
    "$(printf '%q -d %q /dev/null' "$zarn" "$work/empty.coded")"
)
pin=()
[[ -n $BENCH_CPU ]] && pin=(taskset -c "$BENCH_CPU")
ROUND_OUTPUTS=("$work/restored")
ROUND_EXPECTED=("$source")
log "timing zarn -d on $name: $runs rounds after one warmup round"
for ((round = 0; round <= runs; round++)); do
    run_rounds 0 1 "$work/round$round" -N "${commands[@]}"
    "${pin[@]}" "$micro" --benchmark_filter="^BM_DecodeStream/zarn/$stream_index\$|^BM_DependentAdds\$" \
        --benchmark_min_time=0.3 --benchmark_format=json >"$work/micro.json" 2>/dev/null ||
        die "micro_bench failed"
    loop_and_clock=$(jq -re '[.benchmarks[] | select(.error_occurred | not)] as $b |
        ($b | map(select(.name | startswith("BM_DecodeStream")))[0].real_time / 1000) as $loop |
        ($b | map(select(.name == "BM_DependentAdds"))[0].items_per_second / 1e9) as $ghz |
        "\($loop) \($ghz)"' "$work/micro.json") ||
        die "micro_bench did not time the loop (or found it restoring other bytes)"
    if ((round > 0)); then
        printf '%s %s\n' "$(jq -r '[.results[].times[0]] | map(tostring) | join(" ")' "$work/round$round.1.json")" \
            "$loop_and_clock" >>"$work/times"
    fi
done

# The median of column $1 of the times, in seconds.
column_median() {
    awk -v c="$1" '{ print $c }' "$work/times" | sort -g |
        awk '{ x[NR] = $1 } END { print NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2 }'
}
whole=$(column_median 1)
to_null=$(column_median 2)
empty=$(column_median 3)
loop=$(column_median 4)
clock=$(column_median 5)
# Cycles per byte of the loop, round by round (each loop time with the clock
# measured beside it), then their median.
loop_cycles=$(awk -v bytes="$bytes" '{ print $4 * $5 * 1e9 / bytes }' "$work/times" | sort -g |
    awk '{ x[NR] = $1 } END { print NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2 }')

printf '## Where zarn -d spends its time on %s (%d bytes)\n\n' "$name" "$bytes"
printf -- '- Date: %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
machine_summary
printf -- '- Timing: %d interleaved rounds after one warmup round, medians; the programs through hyperfine -N, the loop alone as micro_bench BM_DecodeStream/zarn/%d (decode_stream over the stream in memory into a reserved vector, fresh tables each pass); %s\n\n' \
    "$runs" "$stream_index" "$(placement)"
printf '| part | ms | ns per byte | share | measured as |\n|---|--:|--:|--:|---|\n'
part() {
    awk -v label="$1" -v s="$2" -v total="$whole" -v bytes="$bytes" -v how="$3" \
        'BEGIN { printf "| %s | %.2f | %.2f | %.1f%% | %s |\n", label, s * 1e3, s * 1e9 / bytes, 100 * s / total, how }'
}
part "process start, tables, exit" "$empty" "zarn -d of an empty stream to /dev/null"
part "decoding loop" "$loop" "the loop alone, in memory"
part "reading the input, the driver's blocks and copies" \
    "$(awk -v a="$to_null" -v b="$empty" -v c="$loop" 'BEGIN { print a - b - c }')" \
    "to /dev/null, less the two above"
part "writing the output file" "$(awk -v a="$whole" -v b="$to_null" 'BEGIN { print a - b }')" \
    "to a file, less to /dev/null"
part "**total**" "$whole" "zarn -d to a file"
awk -v c="$clock" -v l="$loop_cycles" -v lo="$(sort -g -k5 "$work/times" | head -n 1 | cut -d' ' -f5)" \
    -v hi="$(sort -g -k5 "$work/times" | tail -n 1 | cut -d' ' -f5)" \
    'BEGIN { printf "\nThe core'"'"'s clock beside the loop: median %.2f GHz (%.2f to %.2f over the rounds); the loop takes %.1f cycles per byte.\n", c, lo, hi, l }'

if ((instructions)); then
    command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
        die "--instructions needs valgrind and callgrind_annotate"
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind" "$zarn" -d "$work/coded" "$work/restored" 2>/dev/null
    cmp -s "$source" "$work/restored" || die "zarn under callgrind did not restore $name"
    printf '\nInstructions per byte (callgrind, by function; the coding loop has the table and coder code inlined):\n\n'
    printf '| function | instructions | per byte |\n|---|--:|--:|\n'
    callgrind_annotate --auto=no --threshold=100 "$work/callgrind" 2>/dev/null |
        sed -n '/file:function/,$p' | awk 'NR > 2 && NF' |
        awk -v bytes="$bytes" '
            { n = $1; gsub(",", "", n); $1 = ""; $2 = ""; sub(/^ *[^:]*:/, ""); sub(/ \[.*\]$/, ""); gsub(/\(anonymous namespace\)/, "{anonymous}"); sub(/\(.*/, ""); gsub(/\{anonymous\}/, "(anonymous namespace)"); f[$0] += n; all += n }
            END {
                for (k in f) if (f[k] >= all / 1000) printf "%d\t%s\n", f[k], k; else rest += f[k]
                printf "%d\tall else\n", rest
                printf "%d\t**total**\n", all
            }' | sort -t$'\t' -k1,1nr |
        awk -F'\t' -v bytes="$bytes" '$2 != "**total**" { printf "| %s | %d | %.2f |\n", $2, $1, $1 / bytes; next }
                                      { total = $0 } END { split(total, t, "\t"); printf "| %s | %d | %.2f |\n", t[2], t[1], t[1] / bytes }'
fi
