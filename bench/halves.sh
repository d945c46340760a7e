#!/usr/bin/env bash
# Throughput on the first and the second half of large files, for zarn,
# qor_a and qor_b: whether the cost per byte stays flat once the context pool
# is full (and, in qor_b, records are being recycled).
#
#   bench/halves.sh [--quick] [--runs N] [--cpu N] [--no-build] [--out FILE] [FILE...]
#
# FILE names files of the corpus (default: bible.txt world192.txt). For each
# file and program, hyperfine times the program on an empty file (the fixed
# cost of a run), on the first half of the file (head -c) and on the whole
# file, in interleaved rounds; restoring is timed on the compressed first
# half and whole (without a shell); --cpu N holds them all to processor N.
# From the medians:
#   first half  = half bytes / (t(first half) - t(empty))
#   second half = remaining bytes / (t(whole) - t(first half))
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=20
warmup=1
build=1
out_file=""
names=()

while (($# > 0)); do
    case $1 in
        --quick)
            runs=3
            warmup=0
            ;;
        --runs)
            runs=$(positive_number --runs "${2:-}")
            shift
            ;;
        --no-build) build=0 ;;
        --cpu)
            set_bench_cpu "${2:-}"
            shift
            ;;
        --out)
            [[ -n ${2:-} ]] || die "--out needs a file name"
            out_file=$2
            shift
            ;;
        -h | --help) usage 0 ;;
        -*) log "unknown option: $1"; usage 1 >&2 ;;
        *) names+=("$1") ;;
    esac
    shift
done
((${#names[@]} > 0)) || names=(bible.txt world192.txt)

ensure_tools
if ((build)); then
    build_programs
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-halves.XXXXXX")
trap 'rm -rf "$work"' EXIT

programs=(zarn qor_a qor_b)
parts=(empty first whole)
declare -A part_path part_bytes median sigma fastest report

# The run report's counters ("cell count N", "reinitialize count N"), if any.
counters_of() {
    local counters
    counters=$(sed -n 's/.*cell count \([0-9]*\)\(\. reinitialize count \([0-9]*\)\)\{0,1\}.*/\1 \3/p' "$1" |
        awk 'NF == 1 { print $1 " contexts" } NF == 2 { print $1 " contexts, " $2 " recycled" }')
    printf '%s' "${counters:--}"
}

measure_file() {
    local name=$1 source="$CORPUS_DIR/$1"
    [[ -f $source ]] || die "$source is missing"
    local bytes half
    bytes=$(file_size "$source")
    half=$((bytes / 2))
    mkdir -p "$work/$name"
    part_path[$name/empty]="$work/$name/empty"
    part_path[$name/first]="$work/$name/first"
    part_path[$name/whole]="$source"
    : >"${part_path[$name/empty]}"
    head -c "$half" "$source" >"${part_path[$name/first]}"
    part_bytes[$name/empty]=0
    part_bytes[$name/first]=$half
    part_bytes[$name/whole]=$bytes

    local program part c r
    for program in "${programs[@]}"; do
        for part in "${parts[@]}"; do
            c="$work/$name/$part.$program"
            r="$work/$name/$part.$program.out"
            "$BUILD_DIR/$program" -e "${part_path[$name/$part]}" "$c" >"$c.report" || die "$program -e failed on $part of $name"
            "$BUILD_DIR/$program" -d "$c" "$r" >/dev/null || die "$program -d failed on $part of $name"
            cmp -s "${part_path[$name/$part]}" "$r" || die "$program did not restore the $part of $name exactly"
            report[$name/$part/$program]=$(counters_of "$c.report")
        done
    done

    # Every round's outputs are checked (run_rounds): a compressed part must
    # be the file checked above, a restored part the part itself.
    local direction args index
    for direction in compress restore; do
        args=(-N)
        ROUND_OUTPUTS=() ROUND_EXPECTED=()
        for program in "${programs[@]}"; do
            for part in "${parts[@]}"; do
                c="$work/$name/$part.$program"
                args+=(--command-name "$program $direction $part of $name")
                if [[ $direction == compress ]]; then
                    args+=("$(printf '%q -e %q %q' "$BUILD_DIR/$program" "${part_path[$name/$part]}" "$c.timed")")
                    ROUND_OUTPUTS+=("$c.timed")
                    ROUND_EXPECTED+=("$c")
                else
                    args+=("$(printf '%q -d %q %q' "$BUILD_DIR/$program" "$c" "$c.restored")")
                    ROUND_OUTPUTS+=("$c.restored")
                    ROUND_EXPECTED+=("${part_path[$name/$part]}")
                fi
            done
        done
        log "timing: $direction, halves of $name ($runs rounds after $warmup warmup)"
        run_rounds "$warmup" "$runs" "$work/$name-$direction" "${args[@]}"
        ROUND_OUTPUTS=() ROUND_EXPECTED=()
        index=0
        for program in "${programs[@]}"; do
            for part in "${parts[@]}"; do
                read -r "median[$name/$direction/$program/$part]" "sigma[$name/$direction/$program/$part]" \
                    "fastest[$name/$direction/$program/$part]" < <(sample_stats "$work/$name-$direction" "$index")
                index=$((index + 1))
            done
        done
    done
}

note_load
for name in "${names[@]}"; do
    measure_file "$name"
done

report_file() {
    local name=$1
    local bytes=${part_bytes[$name/whole]} half=${part_bytes[$name/first]}
    printf '\n### %s (%d bytes; first half %d bytes)\n\n' "$name" "$bytes" "$half"
    printf '| program | direction | empty file s | first half s | whole s | first half MB/s | second half MB/s | second / first | same from the fastest runs | run report after first half | after whole |\n'
    printf '|---|---|--:|--:|--:|--:|--:|--:|--:|---|---|\n'
    local program direction
    for program in "${programs[@]}"; do
        for direction in compress restore; do
            awk -v program="$program" -v direction="$direction" -v bytes="$bytes" -v half="$half" \
                -v t0="${median[$name/$direction/$program/empty]}" \
                -v t1="${median[$name/$direction/$program/first]}" -v s1="${sigma[$name/$direction/$program/first]}" \
                -v t2="${median[$name/$direction/$program/whole]}" -v s2="${sigma[$name/$direction/$program/whole]}" \
                -v f0="${fastest[$name/$direction/$program/empty]}" -v f1="${fastest[$name/$direction/$program/first]}" \
                -v f2="${fastest[$name/$direction/$program/whole]}" \
                -v r1="${report[$name/first/$program]}" -v r2="${report[$name/whole/$program]}" \
                'BEGIN {
                    first = half / (t1 - t0) / 1e6
                    second = (bytes - half) / (t2 - t1) / 1e6
                    fast_ratio = ((bytes - half) / (f2 - f1)) / (half / (f1 - f0))
                    printf "| %s | %s | %.4f | %.3f ± %.3f | %.3f ± %.3f | %.2f | %.2f | %.3f | %.3f | %s | %s |\n",
                        program, direction, t0, t1, s1, t2, s2, first, second, second / first, fast_ratio, r1, r2
                }'
        done
    done
}

report() {
    printf '## First half against second half\n\n'
    printf -- '- Date: %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    machine_summary
    printf -- '- Timing: hyperfine, %d rounds after %d warmup round(s); each round runs every command of a file and direction once, so that a change of load during the measurement hits first halves and wholes alike; median of the rounds ± standard deviation; %s\n' "$runs" "$warmup" "$(placement)"
    printf -- '- first half MB/s = half bytes / (t(first half) − t(empty file)); second half MB/s = the other bytes / (t(whole) − t(first half)); restoring is timed on the compressed first half and whole, and its MB/s counts restored bytes\n'
    printf -- '- "same from the fastest runs" is second / first computed from each command'"'"'s fastest run instead of its median: other load on the machine only ever adds time, so on a busy machine it is the steadier of the two\n'
    printf -- '- The run report columns are the counters qor_a and qor_b print after compressing that part: a pool of 100000 records is full once the count reaches it\n'
    local name
    for name in "${names[@]}"; do
        report_file "$name"
    done
}

if [[ -n $out_file ]]; then
    report | tee "$out_file"
else
    report
fi
