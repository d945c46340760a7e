#!/usr/bin/env bash
# Compares zarn, qor_a and qor_b with gzip, bzip2, xz and 7z's PPMd, all
# measured in one run on this machine, and prints the results as Markdown.
#
#   bench/compare.sh [--quick] [--runs N] [--large-runs N] [--no-large] [--cpu N]
#                    [--halves] [--out FILE]
#
# For each tool and direction: wall time (hyperfine, median of interleaved
# rounds after a warmup round) and peak resident memory (/usr/bin/time %M) on
# bible.txt, on the whole corpus (every file but the .md ones, one process
# per file, in sequence) and on a 64 MiB text of licences, C headers and
# manual pages that the script builds once into a cache folder (see
# large_text in bench_lib.sh), with the compressed sizes. The large text is
# timed in fewer rounds (--large-runs, 7 by default) and without gzip -9 and
# xz -9, which alone would take minutes a round there; --no-large leaves it
# out. Every restored file is compared with its original before
# anything is timed, and the outputs of the timed commands after every
# round: a compressed file must be the one checked before (each tool writes
# the same bytes for the same input), a restored file the original; a wrong
# or missing output, or a command that fails, stops the benchmark. Installs the tools it needs with apt-get when missing and
# builds the `bench` preset first. --cpu N holds every timed command to
# processor N, which makes the times steadier on a busy machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

runs=10
large_runs=7
with_large=1
warmup=1
out_file=""
with_halves=0
halves_args=()

while (($# > 0)); do
    case $1 in
        --quick)
            runs=2
            large_runs=2
            warmup=0
            halves_args+=(--quick)
            ;;
        --runs)
            runs=$(positive_number --runs "${2:-}")
            shift
            ;;
        --large-runs)
            large_runs=$(positive_number --large-runs "${2:-}")
            shift
            ;;
        --no-large) with_large=0 ;;
        --halves) with_halves=1 ;;
        --cpu)
            set_bench_cpu "${2:-}"
            halves_args+=(--cpu "$2")
            shift
            ;;
        --out)
            [[ -n ${2:-} ]] || die "--out needs a file name"
            out_file=$2
            shift
            ;;
        -h | --help) usage 0 ;;
        *) log "unknown option: $1"; usage 1 >&2 ;;
    esac
    shift
done

ensure_tools
build_programs

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(corpus_files)
((${#files[@]} > 0)) || die "no corpus files in $CORPUS_DIR"
# Every input by name: the corpus files, and the large text.
declare -A source_of
corpus_bytes=0
for f in "${files[@]}"; do
    source_of[$f]="$CORPUS_DIR/$f"
    corpus_bytes=$((corpus_bytes + $(file_size "$CORPUS_DIR/$f")))
done
bible=bible.txt
[[ -f $CORPUS_DIR/$bible ]] || die "$CORPUS_DIR/$bible is missing"
large=$LARGE_TEXT_NAME
# The tools timed on the large text.
LARGE_TOOLS=(zarn qor_a qor_b gzip-1 bzip2-9 7z-ppmd)
if ((with_large)); then
    source_of[$large]=$(large_text)
fi

# A tool's compressed file as the first pass writes and checks it, which the
# restore timings read; the compress timings write their own copy beside it.
reference() { printf '%s/ref/%s/%s%s' "$work" "$1" "$2" "${TOOL_EXT[$1]}"; }
compressed() { printf '%s/c/%s/%s%s' "$work" "$1" "$2" "${TOOL_EXT[$1]}"; }
restored() { printf '%s/r/%s/%s' "$work" "$1" "$2"; }

note_load

# One pass over every file with every tool, each process on its own under
# /usr/bin/time: peak memory, the compressed files the restore timings read,
# the sizes, and a check that every file comes back exactly.
declare -A size mem_c mem_r
log "checking round trips and measuring peak memory"
measure_once() {
    local tool=$1 f=$2 c r
    c=$(reference "$tool" "$f")
    r=$(restored "$tool" "$f")
    eval "$(prepare_cmd "$tool" "$c")"
    mem_c[$tool/$f]=$(peak_kib "$(compress_cmd "$tool" "${source_of[$f]}" "$c")")
    mem_r[$tool/$f]=$(peak_kib "$(restore_cmd "$tool" "$c" "$r")")
    cmp -s "${source_of[$f]}" "$r" || die "$tool did not restore $f exactly"
    size[$tool/$f]=$(file_size "$c")
}
for tool in "${TOOLS[@]}"; do
    mkdir -p "$work/ref/$tool" "$work/c/$tool" "$work/r/$tool"
    for f in "${files[@]}"; do
        measure_once "$tool" "$f"
    done
done
if ((with_large)); then
    for tool in "${LARGE_TOOLS[@]}"; do
        measure_once "$tool" "$large"
    done
fi

# Times the tools of set_tools on one input set and direction, in
# set_runs interleaved rounds, checking every output after every round;
# fills median, sigma and fastest for "$set/$direction/$tool".
declare -A median sigma fastest
set_tools=("${TOOLS[@]}")
set_runs=$runs
time_all() {
    local set=$1 direction=$2
    shift 2
    local set_files=("$@") args=() tool f cmds prep joined i
    ROUND_OUTPUTS=() ROUND_EXPECTED=()
    for tool in "${set_tools[@]}"; do
        cmds=() prep=()
        for f in "${set_files[@]}"; do
            if [[ $direction == compress ]]; then
                prep+=("$(compressed "$tool" "$f")")
                cmds+=("$(compress_cmd "$tool" "${source_of[$f]}" "$(compressed "$tool" "$f")")")
                ROUND_OUTPUTS+=("$(compressed "$tool" "$f")")
                ROUND_EXPECTED+=("$(reference "$tool" "$f")")
            else
                cmds+=("$(restore_cmd "$tool" "$(reference "$tool" "$f")" "$(restored "$tool" "$f")")")
                ROUND_OUTPUTS+=("$(restored "$tool" "$f")")
                ROUND_EXPECTED+=("${source_of[$f]}")
            fi
        done
        joined="${cmds[0]}"
        for ((i = 1; i < ${#cmds[@]}; i++)); do
            joined+=" && ${cmds[i]}"
        done
        args+=(--command-name "${TOOL_NAME[$tool]} $direction $set")
        if [[ $direction == compress ]]; then
            args+=(--prepare "$(prepare_cmd "$tool" "${prep[@]}")")
        else
            args+=(--prepare true)
        fi
        args+=("$joined")
    done
    log "timing: $direction, $set ($set_runs rounds after $warmup warmup)"
    run_rounds "$warmup" "$set_runs" "$work/$set-$direction" "${args[@]}"
    ROUND_OUTPUTS=() ROUND_EXPECTED=()
    i=0
    for tool in "${set_tools[@]}"; do
        read -r "median[$set/$direction/$tool]" "sigma[$set/$direction/$tool]" "fastest[$set/$direction/$tool]" \
            < <(sample_stats "$work/$set-$direction" "$i")
        i=$((i + 1))
    done
}

started=$(date +%s)
time_all bible compress "$bible"
time_all bible restore "$bible"
time_all corpus compress "${files[@]}"
time_all corpus restore "${files[@]}"
if ((with_large)); then
    set_tools=("${LARGE_TOOLS[@]}")
    set_runs=$large_runs
    time_all large compress "$large"
    time_all large restore "$large"
fi
elapsed=$(($(date +%s) - started))

# Peak memory of a set: the largest of its processes, in MiB.
peak_mib() {
    local -n table=$1
    local tool=$2 f max=0
    shift 2
    local kib
    for f in "$@"; do
        kib=${table[$tool/$f]}
        if ((kib > max)); then
            max=$kib
        fi
    done
    awk -v k="$max" 'BEGIN { printf "%.1f", k / 1024 }'
}

set_size() {
    local tool=$1 total=0 f
    shift
    for f in "$@"; do
        total=$((total + size[$tool/$f]))
    done
    printf '%d' "$total"
}

report_set() {
    local set=$1 label=$2 original=$3
    shift 3
    printf '\n### %s (%s bytes)\n\n' "$label" "$original"
    printf '| tool | compressed bytes | ratio | bits/byte | compress MB/s | compress s | fastest s | compress peak MiB | restore MB/s | restore s | fastest s | restore peak MiB |\n'
    printf '|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n'
    local tool bytes
    for tool in "${TOOLS[@]}"; do
        if [[ -z ${median[$set/compress/$tool]:-} ]]; then
            printf '| %s | not timed on this set |||||||||||\n' "${TOOL_NAME[$tool]}"
            continue
        fi
        bytes=$(set_size "$tool" "$@")
        awk -v name="${TOOL_NAME[$tool]}" -v orig="$original" -v bytes="$bytes" \
            -v cm="${median[$set/compress/$tool]}" -v cs="${sigma[$set/compress/$tool]}" \
            -v rm="${median[$set/restore/$tool]}" -v rs="${sigma[$set/restore/$tool]}" \
            -v cf="${fastest[$set/compress/$tool]}" -v rf="${fastest[$set/restore/$tool]}" \
            -v cp="$(peak_mib mem_c "$tool" "$@")" -v rp="$(peak_mib mem_r "$tool" "$@")" \
            'BEGIN {
                printf "| %s | %d | %.3f | %.3f | %.2f | %.3f ± %.3f | %.3f | %s | %.2f | %.3f ± %.3f | %.3f | %s |\n",
                    name, bytes, orig / bytes, 8 * bytes / orig, orig / cm / 1e6, cm, cs, cf, cp,
                    orig / rm / 1e6, rm, rs, rf, rp
            }'
    done
}

# The programs' wall times over those of the tools they are measured
# against, per set: qor_a and qor_b against 7z's PPMd, zarn's compression
# against gzip -1 and its restoring against bzip2 -d. Each cell gives the
# median over the median, with the two medians it divides, and the fastest
# round over the fastest round. Other work on the machine does not slow all
# tools alike, even held to one processor: on a busy virtual machine
# bzip2 -d, whose inverse transform reads a 3.6 MB block in random order,
# well beyond a core's own cache, has taken up to 2.5 times its fastest
# time (all of it user time) in rounds where zarn, whose tables stay in that
# cache, took at most 1.2 times its own. The median ratio then flatters the
# program, and the fastest rounds, the least disturbed, are the fairer
# comparison. A cell is marked unsteady where the two ratios differ by more
# than a tenth, or either tool's median is more than a tenth above its
# fastest round; and the whole table when the load average, at the start
# or the end, was above half the processors: there even the fastest of a
# few rounds has given zarn against bzip2 -d half the ratio of a quieter
# hour.
report_ratios() {
    local sets=(bible corpus) labels=("$bible" "whole corpus") set i line
    if ((with_large)); then
        sets+=(large)
        labels+=("$large")
    fi
    printf '\n### Wall time ratios (this run)\n\n'
    printf 'Median over median (the two medians), and the fastest round over the fastest round; "unsteady" where the two differ by more than 10%% or a tool'"'"'s median is more than 10%% above its fastest round: the load on the machine slowed the tools unequally, and the fastest rounds are the fairer comparison.\n\n'
    if awk -v a="${LOAD_AT_START%% *}" -v b="$(cut -d' ' -f1 /proc/loadavg)" -v n="$(nproc)" \
        'BEGIN { exit !(a > n / 2 || b > n / 2) }'; then
        printf '**Not fit to judge a target:** the load average was above half of the %d processors during this run, and other work slows bzip2 -d and 7z far more than the programs; measure again on a quieter machine.\n\n' "$(nproc)"
    fi
    line='| program, direction | against |'
    for ((i = 0; i < ${#sets[@]}; i++)); do line+=" ${labels[i]} |"; done
    printf '%s\n|---|---|' "$line"
    for set in "${sets[@]}"; do printf -- '--:|'; done
    printf '\n'
    local row program direction against
    for row in "qor_a compress 7z-ppmd" "qor_a restore 7z-ppmd" "qor_b compress 7z-ppmd" "qor_b restore 7z-ppmd" \
        "zarn compress gzip-1" "zarn restore bzip2-9"; do
        read -r program direction against <<<"$row"
        line="| $program $direction | ${TOOL_NAME[$against]} |"
        for set in "${sets[@]}"; do
            line+=" $(awk -v a="${median[$set/$direction/$program]}" -v b="${median[$set/$direction/$against]}" \
                -v fa="${fastest[$set/$direction/$program]}" -v fb="${fastest[$set/$direction/$against]}" \
                'BEGIN {
                    m = a / b
                    f = fa / fb
                    unsteady = m > 1.1 * f || f > 1.1 * m || a > 1.1 * fa || b > 1.1 * fb
                    printf "%.3f (%.4f s / %.4f s); fastest %.3f%s", m, a, b, f, unsteady ? ", unsteady" : ""
                }') |"
        done
        printf '%s\n' "$line"
    done
}

report() {
    printf '## Compression benchmark\n\n'
    printf -- '- Date: %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    machine_summary
    printf -- '- Timing: hyperfine, %d rounds after %d warmup round(s), each running every tool once (interleaved, so that changes of load hit all tools alike); the median of the rounds ± standard deviation, and the fastest round; %d s of timing in all; %s\n' \
        "$runs" "$warmup" "$elapsed" "$(placement)"
    printf -- '- MB/s is the original size (10^6 bytes) over the median wall time, in both directions; ratio is original / compressed; peak MiB is the largest resident set of one process (/usr/bin/time %%M)\n'
    printf -- '- Corpus: the %d files of the corpus (not its .md files), one process per file in sequence; the corpus sizes are the sums of the per-file outputs\n' "${#files[@]}"
    printf -- '- 7z PPMd: `7z a -t7z -mmt=1 -m0=PPMd:o=5 -mx=9` and `7z e` of that archive (its size includes the archive headers); xz runs with -T1\n'
    report_set bible "$bible" "$(file_size "$CORPUS_DIR/$bible")" "$bible"
    report_set corpus "whole corpus" "$corpus_bytes" "${files[@]}"
    if ((with_large)); then
        printf '\nThe large text: %s rounds after %d warmup round(s), built from this machine'"'"'s licence texts, C headers and manual pages (bench_lib.sh, large_text); MD5 %s, the same in every run that times the same text.\n' \
            "$large_runs" "$warmup" "$(md5sum <"${source_of[$large]}" | cut -d' ' -f1)"
        report_set large "$large" "$(file_size "${source_of[$large]}")" "$large"
    fi
    report_ratios

    printf '\n### Compressed size per corpus file (bytes)\n\n'
    local size_tools=(zarn qor_a qor_b gzip-9 bzip2-9 xz-9) tool f line
    line='| file | original |'
    for tool in "${size_tools[@]}"; do line+=" ${TOOL_NAME[$tool]} |"; done
    printf '%s\n|---|--:|' "$line"
    for tool in "${size_tools[@]}"; do printf -- '--:|'; done
    printf '\n'
    for f in "${files[@]}"; do
        line="| $f | $(file_size "${source_of[$f]}") |"
        for tool in "${size_tools[@]}"; do line+=" ${size[$tool/$f]} |"; done
        printf '%s\n' "$line"
    done
    line="| **total** | $corpus_bytes |"
    for tool in "${size_tools[@]}"; do line+=" $(set_size "$tool" "${files[@]}") |"; done
    printf '%s\n' "$line"
}

if [[ -n $out_file ]]; then
    report | tee "$out_file"
else
    report
fi

if ((with_halves)); then
    if [[ -n $out_file ]]; then
        "$BENCH_DIR/halves.sh" --no-build "${halves_args[@]}" | tee -a "$out_file"
    else
        "$BENCH_DIR/halves.sh" --no-build "${halves_args[@]}"
    fi
fi
