#!/usr/bin/env bash
# One file coded on many cores: tildra's frames measured in one run on this
# machine, printed as Markdown tables on standard output (progress on
# standard error).
#
#   bench/frames.sh [OPTION]... [TILDRA]
#
# TILDRA is the tildra program to measure (or --tildra PATH, or the
# environment variable TILDRA_BIN); without one, the `bench` preset is built
# and its tildra measured. The classic qor_b is taken from beside it
# (--classic DIR or TILDRA_CLASSIC_DIR to take it from elsewhere).
#
# The inputs: the 64 MiB text of bench_lib.sh (large_text) and a 1 GiB tar
# of the machine's /usr (mixed_tar), both built once into a cache folder
# (TILDRA_BENCH_CACHE, by default ~/.cache/tildra-bench) and the same bytes
# on every run on the same machine; their MD5 is in the report.
#
# Sections (--only LIST, comma-separated; all by default):
#   threads     compress and restore at -T1, -T2, -T4, ... up to the cores,
#               each held to that many processors (taskset), on both inputs:
#               the speed-up over -T1 against 0.8 x N, and -T4 against 3.6x
#   peers       at -T0 on the whole machine: tildra, qor_b on 4 MiB pieces
#               at once (xargs -P), 7z PPMd order 5, xz -T0 -9, zstd -T0 -19,
#               pbzip2 -9, bzip2 -9: sizes, compress and restore times, and
#               on the mixed input tildra against 7z by 0.6 x the cores
#   blocks      block sizes 1, 2, 4, 8 and 16 MiB, coding auto and qor_b, at
#               -T0: sizes and speeds on the text and on a cut of the mixed
#               input (256 MiB, --block-mixed-size)
#   size        tildra -T1 against the single qor_b stream on the text (size,
#               and time within 3%, both held to one processor) and on the
#               corpus total
#   memory      peak resident memory at -T1, -T4 and -T0
#   levels      -1 to -9 on the text at -T0
#   interleave  two blocks decoded interleaved on one core, when tildra
#               offers it; otherwise a note
#
# Options:
#   --tildra PATH          the tildra to measure
#   --classic DIR          where qor_b is (default: beside tildra)
#   --only LIST            the sections to run
#   --inputs LIST          text, mixed or both (default text,mixed)
#   --runs N               rounds on the text (default 3); times are medians
#   --large-runs N         rounds on the mixed input (default 1)
#   --mixed-size MIB       size of the mixed input (default 1024)
#   --block-mixed-size MIB the cut of it for the blocks section (default 256)
#   --max-threads N        the largest thread count (default: the cores)
#   --via WAY              how the frames are written and read: tildra
#                          (its own frames, the default where it has them),
#                          library (the library's streaming frame handles
#                          through bench/library_tool, for a tildra that has
#                          no frames yet; --library-tool PATH, by default
#                          beside tildra or in the bench build) or pieces
#                          (today's way, the default without frames: the
#                          input cut into pieces with split, not timed, and
#                          tildra coding the pieces as files at once, -T N)
#   --out FILE             also write the tables to FILE
#
# Pieces give the figures that frames start from. Each timed output is restored in the same run and
# compared with its input (cmp); a wrong restore marks its row, and the
# script then exits 1 after printing every table. A missing peer is skipped
# with a note. Times are wall-clock seconds (medians over the rounds, the
# rounds interleaved over the commands they compare); MB/s are 10^6 bytes of
# input per second in both directions. Never run in CI: it takes about an
# hour on 15 cores with the 1 GiB input.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
# The options of the caller's environment would change what is measured.
unset TILDRA_OPTIONS

tildra=${TILDRA_BIN:-}
classic_dir=${TILDRA_CLASSIC_DIR:-}
sections=threads,peers,blocks,size,memory,levels,interleave
inputs=text,mixed
runs=3
large_runs=1
mixed_mib=$((MIXED_TAR_BYTES / 1048576))
block_mixed_mib=256
max_threads=$(nproc)
via=""
library_tool=""
out_file=""

mib_option() {  # OPTION VALUE
    positive_number "$1" "$2"
}

while (($# > 0)); do
    case $1 in
        --tildra) [[ -n ${2:-} ]] || die "--tildra needs a path"; tildra=$2; shift ;;
        --classic) [[ -n ${2:-} ]] || die "--classic needs a folder"; classic_dir=$2; shift ;;
        --only) [[ -n ${2:-} ]] || die "--only needs a list"; sections=$2; shift ;;
        --inputs) [[ -n ${2:-} ]] || die "--inputs needs a list"; inputs=$2; shift ;;
        --runs) runs=$(positive_number --runs "${2:-}"); shift ;;
        --large-runs) large_runs=$(positive_number --large-runs "${2:-}"); shift ;;
        --mixed-size) mixed_mib=$(mib_option --mixed-size "${2:-}"); shift ;;
        --block-mixed-size) block_mixed_mib=$(mib_option --block-mixed-size "${2:-}"); shift ;;
        --max-threads) max_threads=$(positive_number --max-threads "${2:-}"); shift ;;
        --via) [[ ${2:-} =~ ^(tildra|library|pieces)$ ]] || die "--via takes tildra, library or pieces"; via=$2; shift ;;
        --library-tool) [[ -n ${2:-} ]] || die "--library-tool needs a path"; library_tool=$2; shift ;;
        --out) [[ -n ${2:-} ]] || die "--out needs a file name"; out_file=$2; shift ;;
        -h | --help) usage 0 ;;
        -*) log "unknown option: $1"; usage 1 >&2 ;;
        *) tildra=$1 ;;
    esac
    shift
done

for s in ${sections//,/ }; do
    [[ ,threads,peers,blocks,size,memory,levels,interleave, == *",$s,"* ]] || die "unknown section: $s"
done
for i in ${inputs//,/ }; do
    [[ $i == text || $i == mixed ]] || die "unknown input: $i (text or mixed)"
done
wanted() { [[ ,$sections, == *",$1,"* ]]; }
input_wanted() { [[ ,$inputs, == *",$1,"* ]]; }

# The peers first: installing a package changes /usr, which the inputs are
# built from.
bash "$ROOT_DIR/scripts/setup.sh" bench >&2 || log "some peers could not be installed; they are skipped"
[[ -x /usr/bin/time ]] || die "/usr/bin/time (Debian's time) is needed for the peak memory"

if [[ -z $tildra ]]; then
    build_programs
    tildra=$BUILD_DIR/tildra
fi
[[ -x $tildra ]] || die "$tildra is not a program"
tildra=$(realpath "$tildra")
[[ -n $classic_dir ]] || classic_dir=$(dirname "$tildra")
qor_b=$classic_dir/qor_b
[[ -x $qor_b ]] || qor_b=""

cores=$(nproc)
((max_threads <= cores)) || die "--max-threads $max_threads: this machine has $cores processors"
fails=()

work=$(mktemp -d "${TMPDIR:-/tmp}/tildra-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/results"

# ---------------------------------------------------------------------------
# What this tildra can do.

printf 'probe\n%.0s' {1..2000} >"$work/probe"
accepts() { "$tildra" -q -c "$@" "$work/probe" >/dev/null 2>&1; }

if "$tildra" --help 2>/dev/null | grep -q -- '--block-size'; then
    [[ -n $via ]] || via=tildra
else
    [[ -n $via ]] || via=pieces
    [[ $via != tildra ]] || die "$tildra has no frames (no --block-size)"
fi
frames=false
[[ $via == tildra ]] && frames=true
# The library's frames through library_tool: the tildra rows with --via
# library, and with --via tildra the frames of qor_b blocks alone where
# tildra has no option for them.
find_library_tool() {
    local candidate
    for candidate in "$library_tool" "$(dirname "$tildra")/bench/library_tool" "$BUILD_DIR/bench/library_tool"; do
        [[ -n $candidate && -x $candidate ]] || continue
        printf 'probe' >"$work/probe.lib"
        if "$candidate" frame -e 1 0 auto "$work/probe.lib" "$work/probe.tdr" 2>/dev/null; then
            library_tool=$(realpath "$candidate")
            return 0
        fi
    done
    library_tool=""
    return 1
}
if [[ $via == library ]]; then
    find_library_tool || die "no library_tool that writes frames (--library-tool PATH)"
fi

# The name --format takes for qor_b: qorb, or qor_b in earlier versions.
qorb_format=qorb
accepts --format=qorb || qorb_format=qor_b
accepts --format=$qorb_format || die "$tildra takes neither --format=qorb nor --format=qor_b"

# How --block-size takes a size: with a binary suffix, or in bytes.
block_style=""
if $frames; then
    for style in MiB M bytes; do
        case $style in
            bytes) value=1048576 ;;
            *) value=1$style ;;
        esac
        if accepts --block-size="$value"; then block_style=$style; break; fi
    done
    [[ -n $block_style ]] || die "$tildra has --block-size but takes neither 1MiB, 1M nor 1048576"
fi
block_value() {  # MIB
    case $block_style in
        bytes) printf '%s' $(($1 * 1048576)) ;;
        *) printf '%s%s' "$1" "$block_style" ;;
    esac
}

# How a frame's blocks are all coded with qor_b (auto leaves some to zarn or
# stored): TILDRA_FRAME_QORB gives the options; else the first of these
# that tildra takes.
frame_qorb=()
if $frames; then
    if [[ -n ${TILDRA_FRAME_QORB:-} ]]; then
        read -r -a frame_qorb <<<"$TILDRA_FRAME_QORB"
    else
        for option in --block-format=qorb --block-coding=qorb --coding=qorb "--format=tdr --coding=qorb"; do
            read -r -a try <<<"$option"
            if accepts "${try[@]}"; then frame_qorb=("${try[@]}"); break; fi
        done
    fi
    ((${#frame_qorb[@]} > 0)) || find_library_tool || true
fi

# The block size tildra takes by default (TILDRA_BENCH_BLOCK in MiB, else
# 4 MiB, the size the pieces are cut to): for the memory bound.
default_block_mib=${TILDRA_BENCH_BLOCK:-4}

# ---------------------------------------------------------------------------
# Measuring.

# Runs a shell command under /usr/bin/time and appends "wall user system
# peak-KiB" to a results file; the wall time from the clock in nanoseconds.
timed() {  # RESULTS COMMAND
    local results=$1 command=$2 start end
    start=$(date +%s%N)
    /usr/bin/time -f '%U %S %M' -o "$work/time" bash -c "$command" ||
        { log "failed: $command"; return 1; }
    end=$(date +%s%N)
    printf '%s %s\n' "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }')" \
        "$(tail -n 1 "$work/time")" >>"$results"
}

# The median of a column (1 wall, 2 user, 3 system, 4 peak KiB) of a
# results file; "-" when there is none.
median_of() {  # RESULTS [COLUMN]
    [[ -s $1 ]] || { printf -- '-'; return; }
    awk -v c="${2:-1}" '{ print $c }' "$1" | sort -g | awk '
        { x[NR] = $1 }
        END { printf "%s", NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2 }'
}
max_of() {  # RESULTS COLUMN
    [[ -s $1 ]] || { printf -- '-'; return; }
    awk -v c="$2" '$c > m { m = $c } END { printf "%s", m }' "$1"
}

pin_prefix() {  # CPUS (empty: none)
    [[ -z $1 ]] || printf 'taskset -c %s ' "$1"
}
first_cpus() {  # N: the first N processors, as taskset takes them
    printf '0-%d' $(($1 - 1))
}

# The input cut into pieces of MIB MiB (p.00000, p.00001, ...), made once.
pieces_of() {  # NAME INPUT MIB
    local dir="$work/pieces/$1-$3"
    if [[ ! -d $dir ]]; then
        mkdir -p "$dir"
        split -a 5 -d -b "$(($3 * 1048576))" "$2" "$dir/p."
    fi
    printf '%s' "$dir"
}

# The coders, as "kind:parameters":
#   frames:BLOCK:CODING:LEVEL  tildra's frames (BLOCK in MiB or empty for the
#                              default, CODING auto or qorb, LEVEL 1-9 or empty)
#   lib:BLOCK:CODING           the library's frame handles (library_tool)
#   pieces:BLOCK:CODING        tildra -T N on the input cut into pieces
#   xargs:BLOCK                qor_b on the pieces, N at once (xargs -P)
#   qorb                       the classic qor_b, one stream
#   7z xz zstd pbzip2 bzip2    the peers (their own thread counts: all cores)
# tildra's own row: frames:::, lib::auto or pieces:4:auto.
tildra_coder() {
    case $via in
        tildra) printf 'frames:::' ;;
        library) printf 'lib::auto' ;;
        pieces) printf 'pieces:4:auto' ;;
    esac
}

coder_name() {  # CODER
    local kind block coding level
    IFS=: read -r kind block coding level <<<"$1"
    case $kind in
        frames)
            printf 'tildra'
            [[ -n $level ]] && printf ' -%s' "$level"
            [[ -n $block ]] && printf ' %s MiB' "$block"
            [[ -n $coding && $coding != auto ]] && printf ' %s' "$coding"
            ;;
        lib)
            printf 'libtildra frames'
            [[ -n $block ]] && printf ' %s MiB' "$block"
            [[ -n $coding && $coding != auto ]] && printf ' %s' "$coding"
            ;;
        pieces) printf 'tildra on %s MiB pieces (%s)' "$block" "${coding:-auto}" ;;
        xargs) printf 'qor_b on %s MiB pieces (xargs -P)' "$block" ;;
        qorb) printf 'qor_b, one stream' ;;
        7z) printf '7z PPMd o5' ;;
        xz) printf 'xz -T0 -9' ;;
        zstd) printf 'zstd -T0 -19' ;;
        pbzip2) printf 'pbzip2 -9' ;;
        bzip2) printf 'bzip2 -9' ;;
    esac
}

# Whether a coder can run here; prints the reason when it cannot.
coder_missing() {  # CODER
    case ${1%%:*} in
        xargs | qorb) [[ -n $qor_b ]] || { printf 'no qor_b in %s' "$classic_dir"; return 0; } ;;
        frames)
            local coding
            coding=$(cut -d: -f3 <<<"$1")
            if [[ $coding == qorb && ${#frame_qorb[@]} -eq 0 ]]; then
                printf 'tildra offers no way to code every block with qor_b (TILDRA_FRAME_QORB)'
                return 0
            fi
            ;;
        7z) command -v 7z >/dev/null || { printf '7z is not installed'; return 0; } ;;
        xz | zstd | pbzip2 | bzip2)
            command -v "${1%%:*}" >/dev/null || { printf '%s is not installed' "${1%%:*}"; return 0; } ;;
    esac
    return 1
}

# One measurement: compress INPUT with CODER on THREADS threads (0: all
# cores) held to CPUS (empty: anywhere), then restore it, compare, and
# append the figures to the results under KEY (KEY.c, KEY.d, KEY.size).
measure() {  # KEY CODER THREADS CPUS INPUT
    local key=$1 coder=$2 threads=$3 cpus=$4 input=$5
    local kind block coding level pin out="$work/out" back="$work/back" n
    IFS=: read -r kind block coding level <<<"$coder"
    pin=$(pin_prefix "$cpus")
    n=$threads
    ((n > 0)) || n=$cores
    rm -rf "$out" "$back" "$work"/out.d
    local compress restore size_of="file"
    case $kind in
        frames)
            local opts=()
            [[ -n $block ]] && opts+=("--block-size=$(block_value "$block")")
            [[ $coding == qorb ]] && opts+=("${frame_qorb[@]}")
            [[ -n $level ]] && opts+=("-$level")
            compress="$pin$(printf '%q ' "$tildra" -q -c -T"$threads" "${opts[@]}" "$input")>$(printf '%q' "$out")"
            restore="$pin$(printf '%q ' "$tildra" -q -dc -T"$threads" "$out")>$(printf '%q' "$back")"
            ;;
        lib)
            compress="$pin$(printf '%q ' "$library_tool" frame -e "$threads" $((${block:-0} * 1048576)) "${coding/qorb/qor_b}" "$input" "$out")"
            restore="$pin$(printf '%q ' "$library_tool" frame -d "$threads" 0 auto "$out" "$back")"
            ;;
        pieces | xargs)
            local dir
            dir=$(pieces_of "$(basename "$input")" "$input" "$block")
            mkdir "$work/out.d"
            ln "$dir"/p.* "$work/out.d/"
            size_of=pieces
            if [[ $kind == pieces ]]; then
                compress="$pin$(printf '%q ' "$tildra" -fq -T"$threads" --format="${coding/qorb/$qorb_format}") $work/out.d/p.*"
                restore="$pin$(printf '%q ' "$tildra" -dfq -T"$threads") $work/out.d/p.*.*"
            else
                compress="printf '%s\\n' $work/out.d/p.* | $pin xargs -P $n -I{} $(printf '%q' "$qor_b") -e {} {}.c >/dev/null"
                restore="printf '%s\\n' $work/out.d/p.*.c | $pin xargs -P $n -I{} $(printf '%q' "$qor_b") -d {} {}.d >/dev/null"
            fi
            ;;
        qorb)
            compress="$pin$(printf '%q ' "$qor_b" -e "$input" "$out")>/dev/null"
            restore="$pin$(printf '%q ' "$qor_b" -d "$out" "$back")>/dev/null"
            ;;
        7z)
            out="$work/out.7z"
            rm -f "$out"
            compress="$pin$(printf '%q ' 7z a -t7z -m0=PPMd:o=5 -bd -y "$out" "$input")>/dev/null"
            restore="$pin$(printf '%q ' 7z e -so -bd "$out")>$(printf '%q' "$back") 2>/dev/null"
            ;;
        xz)
            compress="$pin$(printf '%q ' xz -T0 -9 -c "$input")>$(printf '%q' "$out")"
            restore="$pin$(printf '%q ' xz -T0 -dc "$out")>$(printf '%q' "$back")"
            ;;
        zstd)
            compress="$pin$(printf '%q ' zstd -q -T0 -19 -c "$input")>$(printf '%q' "$out")"
            restore="$pin$(printf '%q ' zstd -q -T0 -dc "$out")>$(printf '%q' "$back")"
            ;;
        pbzip2)
            compress="$pin$(printf '%q ' pbzip2 -9 -c "$input")>$(printf '%q' "$out")"
            restore="$pin$(printf '%q ' pbzip2 -dc "$out")>$(printf '%q' "$back")"
            ;;
        bzip2)
            compress="$pin$(printf '%q ' bzip2 -9 -c "$input")>$(printf '%q' "$out")"
            restore="$pin$(printf '%q ' bzip2 -dc "$out")>$(printf '%q' "$back")"
            ;;
        *) die "unknown coder $coder" ;;
    esac
    log "$(date -u +%H:%M:%S)  $(coder_name "$coder") -T$threads${cpus:+ on $cpus}: $(basename "$input")"
    local ok=true
    timed "$work/results/$key.c" "$compress" || ok=false
    if $ok && [[ $size_of == pieces ]]; then
        # Only the coded pieces stay: the restore writes the others again.
        find "$work/out.d" -name 'p.?????' -delete
        find "$work/out.d" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }' >"$work/results/$key.size"
    elif $ok; then
        file_size "$out" >"$work/results/$key.size"
    fi
    $ok && { timed "$work/results/$key.d" "$restore" || ok=false; }
    if $ok && [[ $size_of == pieces ]]; then
        if [[ $kind == pieces ]]; then
            find "$work/out.d" -name 'p.?????' -print0 | LC_ALL=C sort -z | xargs -0 cat >"$back"
        else
            find "$work/out.d" -name 'p.?????.c.d' -print0 | LC_ALL=C sort -z | xargs -0 cat >"$back"
        fi
    fi
    if ! $ok || ! cmp -s "$input" "$back"; then
        $ok && log "  $(coder_name "$coder") -T$threads did not restore $(basename "$input") exactly"
        fails+=("$(coder_name "$coder") -T$threads on $(basename "$input")")
        echo "$key" >>"$work/results/failed"
    fi
    rm -rf "$work/out" "$work/out.7z" "$back" "$work/out.d"
}

failed() { [[ -f $work/results/failed ]] && grep -qxF "$1" "$work/results/failed"; }

# Figures of a measurement, for the tables.
wall() { median_of "$work/results/$1" 1; }
peak_mib() { awk -v k="$(max_of "$work/results/$1" 4)" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }'; }
size_at() { cat "$work/results/$1.size" 2>/dev/null || printf -- '-'; }

secs() { awk -v s="$1" 'BEGIN { if (s == "-") print "-"; else if (s < 10) printf "%.3f", s; else printf "%.1f", s }'; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s == "-" || s == 0) print "-"; else printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%+.2f%%", (a / b - 1) * 100 }'; }
bytes() {  # with thousands separated by commas
    awk -v b="$1" 'BEGIN {
        if (b == "-") { print "-"; exit }
        s = sprintf("%d", b)
        while (length(s) > 3) {
            grouped = "," substr(s, length(s) - 2) grouped
            s = substr(s, 1, length(s) - 3)
        }
        print s grouped
    }'
}
mb() { awk -v b="$1" 'BEGIN { if (b == "-") print "-"; else printf "%.2f", b / 1e6 }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-") print "-"; else if (a >= b) print "yes"; else print "**no**" }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-") print "-"; else if (a <= b) print "yes"; else print "**no**" }'; }
marked() { failed "$1" && printf ' **(restore differs)**'; true; }

# ---------------------------------------------------------------------------
# The inputs.

declare -A input_path input_label
input_names=()
if input_wanted text; then
    input_path[text]=$(large_text)
    input_label[text]="64 MiB text"
    input_names+=(text)
fi
if input_wanted mixed; then
    input_path[mixed]=$(mixed_tar $((mixed_mib * 1048576)))
    input_label[mixed]="$mixed_mib MiB mixed tar"
    input_names+=(mixed)
fi
if wanted blocks && input_wanted mixed; then
    if ((block_mixed_mib < mixed_mib)); then
        input_path[mixed_cut]=$(mixed_tar $((block_mixed_mib * 1048576)))
    else
        block_mixed_mib=$mixed_mib
        input_path[mixed_cut]=${input_path[mixed]}
    fi
    input_label[mixed_cut]="mixed tar, first $block_mixed_mib MiB"
fi
for name in "${!input_path[@]}"; do
    cat "${input_path[$name]}" >/dev/null  # into the page cache before any timing
done
rounds_of() { [[ $1 == text ]] && printf '%s' "$runs" || printf '%s' "$large_runs"; }

thread_counts=()
for ((n = 1; n < max_threads; n *= 2)); do thread_counts+=("$n"); done
thread_counts+=("$max_threads")

note_load
started=$(date -u '+%Y-%m-%d %H:%M UTC')

# ---------------------------------------------------------------------------
# The measurements, section by section; the tables come at the end.

tc=$(tildra_coder)
if wanted threads || wanted memory; then
    for name in "${input_names[@]}"; do
        log "threads: ${input_label[$name]}"
        for ((round = 1; round <= $(rounds_of "$name"); round++)); do
            for n in "${thread_counts[@]}"; do
                if wanted threads || ((n == 1 || n == 4)); then
                    measure "threads.$name.$n" "$tc" "$n" "$(first_cpus "$n")" "${input_path[$name]}"
                fi
            done
        done
    done
fi

peers=("$tc" xargs:4 7z xz zstd pbzip2 bzip2)
if wanted peers || wanted memory; then
    for name in "${input_names[@]}"; do
        log "peers at -T0: ${input_label[$name]}"
        for ((round = 1; round <= $(rounds_of "$name"); round++)); do
            for coder in "${peers[@]}"; do
                wanted peers || [[ $coder == "$tc" ]] || continue
                coder_missing "$coder" >/dev/null && continue
                measure "peers.$name.$coder" "$coder" 0 "" "${input_path[$name]}"
            done
        done
    done
fi

block_sizes=(1 2 4 8 16)
block_codings=(auto qorb)
block_coder() {  # MIB CODING
    case $via in
        tildra)
            if [[ $2 == qorb && ${#frame_qorb[@]} -eq 0 && -n $library_tool ]]; then
                printf 'lib:%s:%s' "$1" "$2"
            else
                printf 'frames:%s:%s:' "$1" "$2"
            fi
            ;;
        library) printf 'lib:%s:%s' "$1" "$2" ;;
        pieces) printf 'pieces:%s:%s' "$1" "$2" ;;
    esac
}
block_inputs=()
input_wanted text && block_inputs+=(text)
input_wanted mixed && block_inputs+=(mixed_cut)
if wanted blocks; then
    for name in "${block_inputs[@]}"; do
        log "block sizes: ${input_label[$name]}"
        for ((round = 1; round <= $(rounds_of "${name%_cut}"); round++)); do
            for coding in "${block_codings[@]}"; do
                for b in "${block_sizes[@]}"; do
                    coder=$(block_coder "$b" "$coding")
                    coder_missing "$coder" >/dev/null && continue
                    measure "blocks.$name.$coding.$b" "$coder" 0 "" "${input_path[$name]}"
                done
            done
        done
    done
fi

# Size and one-thread time against the one qor_b stream: both on the last
# processor, rounds interleaved.
size_cpu=$((cores - 1))
if wanted size && [[ -n $qor_b ]]; then
    if input_wanted text; then
        log "size and one-thread time against qor_b: ${input_label[text]}"
        for ((round = 1; round <= runs; round++)); do
            measure "size.text.qorb" qorb 1 "$size_cpu" "${input_path[text]}"
            measure "size.text.tildra" "$tc" 1 "$size_cpu" "${input_path[text]}"
        done
    fi
    log "size against qor_b: the corpus"
    mapfile -t corpus < <(corpus_files)
    for f in "${corpus[@]}"; do
        measure "corpus.$f.qorb" qorb 1 "$size_cpu" "$CORPUS_DIR/$f"
        measure "corpus.$f.tildra" "$tc" 1 "$size_cpu" "$CORPUS_DIR/$f"
    done
fi

levels=(1 2 3 4 5 6 7 8 9)
if wanted levels && $frames && input_wanted text; then
    log "levels: ${input_label[text]}"
    for ((round = 1; round <= runs; round++)); do
        for l in "${levels[@]}"; do
            measure "levels.text.$l" "frames:::$l" 0 "" "${input_path[text]}"
        done
    done
fi

# The memory bound of the library's header: T x (3 x B + M) + F
# (2 x B + M + F for one thread), with M the models of the auto coding (the
# header's figures: at most 24 MiB for qor_b, under 1 MiB for zarn; some
# 4 MiB blocks of the mixed tar take qor_b's store to 23 MiB) and F under
# 1 MiB. The peaks are the whole process's, so the bound gains what tildra
# holds with nothing to code (its program, libraries and buffers, measured
# on a one-byte file). Beside it, one qor_b process's own peak on
# bible.txt, what a process of one model holds.
model_mib=${TILDRA_BENCH_MODEL_MIB:-25}
fixed_mib=1
if wanted memory; then
    printf 'x' >"$work/one-byte"
    measure "base" "$tc" 1 "" "$work/one-byte"
    if [[ -n $qor_b && -f $CORPUS_DIR/bible.txt ]]; then
        measure "model" qorb 1 "" "$CORPUS_DIR/bible.txt"
    fi
fi

# ---------------------------------------------------------------------------
# The report.

header() {
    echo "## Frames: one file on many cores"
    echo
    printf -- '- Machine: %s, %s processors, %s\n' \
        "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)" "$cores" \
        "$(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo)"
    printf -- '- tildra: %s (%s), %s\n' "$tildra" "$("$tildra" --version 2>/dev/null | head -n 1)" \
        "$(case $via in
            tildra) echo 'with frames' ;;
            library) echo "no frames in tildra yet: its rows are the library's streaming frame handles in $library_tool, 1 MiB buffers" ;;
            pieces) echo 'its rows are the input cut into pieces (split, not timed), coded as files at once with -T N' ;;
        esac)"
    printf -- '- qor_b: %s\n' "${qor_b:-none found}"
    printf -- '- Started %s; load average (1, 5, 15 min) at the start: %s, at the end: %s\n' \
        "$started" "$LOAD_AT_START" "$(cut -d' ' -f1-3 /proc/loadavg)"
    local name
    for name in "${input_names[@]}" ${input_path[mixed_cut]:+mixed_cut}; do
        [[ $name == mixed_cut && ${input_path[mixed_cut]} == "${input_path[mixed]}" ]] && continue
        printf -- '- %s: %s bytes, MD5 %s, %s round(s)\n' "${input_label[$name]}" \
            "$(bytes "$(file_size "${input_path[$name]}")")" \
            "$(md5sum "${input_path[$name]}" | cut -d' ' -f1)" "$(rounds_of "${name%_cut}")"
    done
    printf -- '- Peers: %s; %s; %s; %s; %s\n' \
        "$(7z i 2>/dev/null | awk 'NF { print; exit }' | sed 's/ : .*//; s/ Copyright.*//' || true)" \
        "$(xz --version 2>/dev/null | head -n 1 || true)" "$(zstd --version 2>/dev/null || true)" \
        "$(pbzip2 -V 2>&1 | head -n 1 || true)" \
        "$(bzip2 --help 2>&1 | sed -n 's/.*Version \([^,]*\),.*/bzip2 \1/p' | head -n 1 || true)"
    echo
}

threads_table() {
    local name n t1c t1d c d sc sd
    for name in "${input_names[@]}"; do
        echo "### Threads: ${input_label[$name]}, $(coder_name "$tc"), held to N processors (taskset)"
        echo
        echo "| N | compress s | restore s | compress speed-up | restore speed-up | 0.8 x N | met (compress, restore) | compressed bytes |"
        echo "|--:|--:|--:|--:|--:|--:|---|--:|"
        t1c=$(wall "threads.$name.1.c"); t1d=$(wall "threads.$name.1.d")
        for n in "${thread_counts[@]}"; do
            c=$(wall "threads.$name.$n.c"); d=$(wall "threads.$name.$n.d")
            sc=$(ratio "$t1c" "$c"); sd=$(ratio "$t1d" "$d")
            local need
            need=$(awk -v n="$n" 'BEGIN { printf "%.1f", 0.8 * n }')
            ((n == 4)) && need=3.6
            echo "| $n | $(secs "$c") | $(secs "$d") | ${sc}x | ${sd}x | $(awk -v n="$n" 'BEGIN { printf "%.1f", 0.8 * n }')$( ((n == 4)) && printf ' (3.6)') | $(at_least "$sc" "$need"), $(at_least "$sd" "$need") | $(bytes "$(size_at "threads.$name.$n")")$(marked "threads.$name.$n") |"
        done
        echo
    done
    echo "Speed-up: -T1's wall time over -TN's, both in this run; -T4 is held to 3.6x, the others to 0.8 x N."
    echo
}

peers_table() {
    local name coder key size c d base
    for name in "${input_names[@]}"; do
        base=$(file_size "${input_path[$name]}")
        echo "### Peers: ${input_label[$name]} ($(bytes "$base") bytes), -T0 on all $cores processors"
        echo
        echo "| tool | compressed MB | ratio | compress s | restore s | compress MB/s | restore MB/s | peak MiB (compress, restore) |"
        echo "|---|--:|--:|--:|--:|--:|--:|--:|"
        for coder in "${peers[@]}"; do
            local why
            if why=$(coder_missing "$coder"); then
                echo "| $(coder_name "$coder") | skipped: $why | | | | | | |"
                continue
            fi
            key="peers.$name.$coder"
            size=$(size_at "$key"); c=$(wall "$key.c"); d=$(wall "$key.d")
            echo "| $(coder_name "$coder")$(marked "$key") | $(mb "$size") | $(ratio "$base" "$size") | $(secs "$c") | $(secs "$d") | $(mbps "$base" "$c") | $(mbps "$base" "$d") | $(peak_mib "$key.c"), $(peak_mib "$key.d") |"
        done
        echo
        if ! coder_missing 7z >/dev/null; then
            local k="peers.$name" need
            need=$(awk -v n="$cores" 'BEGIN { printf "%.1f", 0.6 * n }')
            echo "tildra against 7z PPMd: compresses $(ratio "$(wall "$k.7z.c")" "$(wall "$k.$tc.c")")x as fast, restores $(ratio "$(wall "$k.7z.d")" "$(wall "$k.$tc.d")")x (0.6 x $cores cores = $need: $(at_least "$(ratio "$(wall "$k.7z.c")" "$(wall "$k.$tc.c")")" "$need"), $(at_least "$(ratio "$(wall "$k.7z.d")" "$(wall "$k.$tc.d")")" "$need"))."
            echo
        fi
    done
}

blocks_table() {
    local name coding b key size base c d ref
    for name in "${block_inputs[@]}"; do
        base=$(file_size "${input_path[$name]}")
        echo "### Block sizes: ${input_label[$name]} ($(bytes "$base") bytes), -T0 on all $cores processors"
        echo
        echo "| coding | block | compressed bytes | against 4 MiB | compress s | restore s | compress MB/s | restore MB/s |"
        echo "|---|--:|--:|--:|--:|--:|--:|--:|"
        for coding in "${block_codings[@]}"; do
            local why
            if why=$(coder_missing "$(block_coder 4 "$coding")"); then
                echo "| $coding | skipped: $why | | | | | | |"
                continue
            fi
            ref=$(size_at "blocks.$name.$coding.4")
            for b in "${block_sizes[@]}"; do
                key="blocks.$name.$coding.$b"
                size=$(size_at "$key"); c=$(wall "$key.c"); d=$(wall "$key.d")
                echo "| $coding | $b MiB | $(bytes "$size")$(marked "$key") | $(percent "$size" "$ref") | $(secs "$c") | $(secs "$d") | $(mbps "$base" "$c") | $(mbps "$base" "$d") |"
            done
        done
        echo
        printf 'Written and read by:'
        for coding in "${block_codings[@]}"; do
            printf ' %s, %s;' "$coding" "$(coder_name "$(block_coder 4 "$coding")" | sed 's/ 4 MiB//')"
        done
        echo
        echo
    done
}

size_table() {
    [[ -n $qor_b ]] || { echo "No qor_b: the size section was skipped."; echo; return; }
    echo "### Size and one-thread time against the single qor_b stream"
    echo
    if input_wanted text; then
        local qs ts qc qd tcw tdw
        qs=$(size_at size.text.qorb); ts=$(size_at size.text.tildra)
        qc=$(wall size.text.qorb.c); qd=$(wall size.text.qorb.d)
        tcw=$(wall size.text.tildra.c); tdw=$(wall size.text.tildra.d)
        echo "${input_label[text]}, both at one thread on processor $size_cpu, $runs interleaved round(s):"
        echo
        echo "| | bytes | compress s | restore s |"
        echo "|---|--:|--:|--:|"
        echo "| qor_b, one stream | $(bytes "$qs") | $(secs "$qc") | $(secs "$qd") |"
        echo "| $(coder_name "$tc") -T1$(marked size.text.tildra) | $(bytes "$ts") | $(secs "$tcw") | $(secs "$tdw") |"
        echo "| tildra / qor_b | $(percent "$ts" "$qs") | $(ratio "$tcw" "$qc") | $(ratio "$tdw" "$qd") |"
        echo
        echo "Within 1% of the size: $(at_most "$(awk -v a="$ts" -v b="$qs" 'BEGIN { print a / b }')" 1.01); within 3% of the time: compress $(at_most "$(ratio "$tcw" "$qc")" 1.03), restore $(at_most "$(ratio "$tdw" "$qd")" 1.03)."
        echo
    fi
    local f qt=0 tt=0 worst="" worst_pct=-1000 q t p
    for f in "${corpus[@]}"; do
        q=$(size_at "corpus.$f.qorb"); t=$(size_at "corpus.$f.tildra")
        [[ $q == - || $t == - ]] && continue
        qt=$((qt + q)); tt=$((tt + t))
        p=$(awk -v a="$t" -v b="$q" 'BEGIN { printf "%.4f", (a / b - 1) * 100 }')
        if awk -v a="$p" -v b="$worst_pct" 'BEGIN { exit !(a > b) }'; then worst=$f; worst_pct=$p; fi
    done
    echo "Corpus ($CORPUS_DIR, ${#corpus[@]} files, one output per file): qor_b $(bytes "$qt") bytes, $(coder_name "$tc") $(bytes "$tt") bytes, $(percent "$tt" "$qt") (within 1%: $(at_most "$(awk -v a="$tt" -v b="$qt" 'BEGIN { print a / b }')" 1.01)); the file furthest above qor_b: $worst, $(printf '%+.2f%%' "$worst_pct")."
    echo
}

memory_table() {
    echo "### Peak resident memory"
    echo
    echo "Bound: N x (3 x B + M) + F (2 x B + M + F at -T1), with B = $default_block_mib MiB (the default block), M = $model_mib MiB (the auto coding's models) and F = $fixed_mib MiB, as the library's header states it, plus $(peak_mib base.c) MiB, tildra's own peak on a one-byte file: the peaks are the whole process's (one qor_b process on bible.txt peaks at $(peak_mib model.c) MiB)."
    echo
    echo "| input | threads | compress MiB | restore MiB | bound MiB | within (compress, restore) |"
    echo "|---|--:|--:|--:|--:|---|"
    local name n key pc pd bound
    for name in "${input_names[@]}"; do
        for n in 1 4 0; do
            if ((n == 0)); then key="peers.$name.$tc"; else key="threads.$name.$n"; fi
            pc=$(peak_mib "$key.c"); pd=$(peak_mib "$key.d")
            local t=$n
            ((t > 0)) || t=$cores
            bound=$(awk -v t="$t" -v b="$default_block_mib" -v m="$model_mib" -v f="$fixed_mib" -v base="$(peak_mib base.c)" 'BEGIN { printf "%.1f", t * ((t > 1 ? 3 : 2) * b + m) + f + base }')
            echo "| ${input_label[$name]} | -T$n$( ((n == 0)) && printf ' (%s)' "$cores") | $pc | $pd | $bound | $(at_most "$pc" "$bound"), $(at_most "$pd" "$bound") |"
        done
    done
    echo
    if [[ $via == pieces ]]; then
        echo "Without frames these are today's tildra coding the pieces as files: up to N files at once."
        echo
    fi
}

levels_table() {
    $frames || { echo "### Levels"; echo; echo "Levels are tildra's own; not measured through the $via."; echo; return; }
    local base l key size c d
    base=$(file_size "${input_path[text]}")
    echo "### Levels: ${input_label[text]}, -T0 on all $cores processors"
    echo
    echo "| level | compressed bytes | compress s | restore s | compress MB/s | restore MB/s |"
    echo "|--:|--:|--:|--:|--:|--:|"
    for l in "${levels[@]}"; do
        key="levels.text.$l"
        size=$(size_at "$key"); c=$(wall "$key.c"); d=$(wall "$key.d")
        echo "| -$l | $(bytes "$size")$(marked "$key") | $(secs "$c") | $(secs "$d") | $(mbps "$base" "$c") | $(mbps "$base" "$d") |"
    done
    echo
}

# Interleaved decoding of two blocks on one core would show in the options
# or in the public header; nothing to time until it is there.
interleave_note() {
    echo "### Two blocks decoded interleaved on one core"
    echo
    local header
    header=$(find "$ROOT_DIR" -path "$ROOT_DIR/build" -prune -o -path '*/include/tildra/tildra.h' -print | head -n 1)
    if "$tildra" --help 2>/dev/null | grep -qi interleav ||
        { [[ -n $header ]] && grep -qi interleav "$header"; }; then
        echo "tildra or its library mentions interleaved decoding, but this script does not know how to ask for it yet: not measured."
    else
        echo "Neither tildra's options nor the library's header offer interleaved decoding: not measured here (bench/interleave_tool measures the decoders themselves; docs/benchmarks.md)."
    fi
    echo
}

report() {
    header
    wanted threads && threads_table
    wanted peers && peers_table
    wanted blocks && blocks_table
    wanted size && size_table
    wanted memory && memory_table
    wanted levels && input_wanted text && levels_table
    wanted interleave && interleave_note
    if ((${#fails[@]} > 0)); then
        echo "**Did not restore exactly:** ${fails[*]}"
        echo
    fi
    true
}

if [[ -n $out_file ]]; then
    report | tee "$out_file"
else
    report
fi
((${#fails[@]} == 0))
