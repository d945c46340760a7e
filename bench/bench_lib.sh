# Shared by the scripts of bench/: tool installation, the build, the
# commands of each compressor, and reading hyperfine's results. Sourced, not run.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT_DIR=$(cd "$BENCH_DIR/.." && pwd)
BUILD_DIR="$ROOT_DIR/build/bench"
CORPUS_DIR=${TILDRA_CORPUS_DIR:-$ROOT_DIR/tests/corpus}

log() { printf '%s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }
# The value of a numeric option such as --runs; refuses anything else.
positive_number() {  # OPTION VALUE
    [[ $2 =~ ^[1-9][0-9]*$ ]] || die "$1 needs a positive number"
    printf '%s' "$2"
}

# Installs, with apt-get, whatever the measurements need and the machine lacks.
ensure_tools() {
    local missing=()
    command -v hyperfine >/dev/null || missing+=(hyperfine)
    command -v jq >/dev/null || missing+=(jq)
    command -v 7z >/dev/null || missing+=(p7zip-full)
    [[ -x /usr/bin/time ]] || missing+=(time)
    command -v gzip >/dev/null || missing+=(gzip)
    command -v bzip2 >/dev/null || missing+=(bzip2)
    command -v xz >/dev/null || missing+=(xz-utils)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v g++ >/dev/null || missing+=(g++)
    # The bench preset configures the microbenchmarks too.
    dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
    ((${#missing[@]} == 0)) && return 0
    local sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null || die "need root or sudo to install: ${missing[*]}"
        sudo=(sudo)
    fi
    log "installing: ${missing[*]}"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What the source tree is right now: its commit and whether it has changes.
source_state() {
    local head dirty=""
    head=$(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo unknown)
    if [[ -n $(git -C "$ROOT_DIR" status --porcelain --untracked-files=no 2>/dev/null) ]]; then
        dirty=" with uncommitted changes"
    fi
    printf 'commit %s%s' "$head" "$dirty"
}

# Builds zarn, qor_a and qor_b (and the microbenchmarks) with the bench
# preset, and records in TILDRA_BUILT_FROM what they were built from (read
# by the reports, and by halves.sh when compare.sh runs it).
build_programs() {
    local build_log
    export TILDRA_BUILT_FROM
    TILDRA_BUILT_FROM="$(source_state), built $(date -u '+%H:%M UTC') with the \`bench\` preset (Release)"
    build_log=$(mktemp)
    log "building the bench preset in $BUILD_DIR"
    if ! (cd "$ROOT_DIR" && cmake --preset bench && cmake --build --preset bench) >"$build_log" 2>&1; then
        cat "$build_log" >&2
        rm -f "$build_log"
        die "build failed"
    fi
    rm -f "$build_log"
    local program
    for program in zarn qor_a qor_b; do
        [[ -x "$BUILD_DIR/$program" ]] || die "$BUILD_DIR/$program was not built"
    done
}

# The compressors under comparison, in table order, and their display names.
TOOLS=(zarn qor_a qor_b gzip-1 gzip-9 bzip2-9 xz-9 7z-ppmd)
declare -A TOOL_NAME=(
    [zarn]="zarn" [qor_a]="qor_a" [qor_b]="qor_b"
    [gzip-1]="gzip -1" [gzip-9]="gzip -9" [bzip2-9]="bzip2 -9" [xz-9]="xz -9"
    [7z-ppmd]="7z PPMd o5"
)
declare -A TOOL_EXT=(
    [zarn]=.zarn [qor_a]=.qora [qor_b]=.qorb
    [gzip-1]=.gz [gzip-9]=.gz [bzip2-9]=.bz2 [xz-9]=.xz [7z-ppmd]=.7z
)

# Shell command (for hyperfine, or eval) that compresses $2 into $3. The
# programs' run report goes to /dev/null. 7z adds to an existing archive, so
# its output must be removed first (see prepare_cmd).
compress_cmd() {
    local tool=$1 in=$2 out=$3
    case $tool in
        zarn | qor_a | qor_b) printf '%q -e %q %q >/dev/null' "$BUILD_DIR/$tool" "$in" "$out" ;;
        gzip-1) printf 'gzip -1 -c %q >%q' "$in" "$out" ;;
        gzip-9) printf 'gzip -9 -c %q >%q' "$in" "$out" ;;
        bzip2-9) printf 'bzip2 -9 -c %q >%q' "$in" "$out" ;;
        xz-9) printf 'xz -9 -T1 -c %q >%q' "$in" "$out" ;;
        7z-ppmd) printf '7z a -t7z -mmt=1 -m0=PPMd:o=5 -mx=9 -bd %q %q >/dev/null' "$out" "$in" ;;
        *) die "unknown tool $tool" ;;
    esac
}

# Shell command that restores $2 (written by compress_cmd) into $3.
restore_cmd() {
    local tool=$1 in=$2 out=$3
    case $tool in
        zarn | qor_a | qor_b) printf '%q -d %q %q >/dev/null' "$BUILD_DIR/$tool" "$in" "$out" ;;
        gzip-1 | gzip-9) printf 'gzip -d -c %q >%q' "$in" "$out" ;;
        bzip2-9) printf 'bzip2 -d -c %q >%q' "$in" "$out" ;;
        xz-9) printf 'xz -d -c %q >%q' "$in" "$out" ;;
        7z-ppmd) printf '7z e -so -bd %q >%q 2>/dev/null' "$in" "$out" ;;
        *) die "unknown tool $tool" ;;
    esac
}

# Removes the outputs that a compress command must not find already there.
prepare_cmd() {
    local tool=$1
    shift
    if [[ $tool == 7z-ppmd ]]; then
        printf 'rm -f'
        printf ' %q' "$@"
    else
        printf 'true'
    fi
}

# Peak resident memory in KiB of one shell command run directly (not through
# a shell, so that the shell's own memory does not count).
peak_kib() {
    local command=$1 mem_file
    mem_file=$(mktemp)
    eval "/usr/bin/time -f %M -o \"\$mem_file\" $command" || {
        rm -f "$mem_file"
        die "failed: $command"
    }
    tail -n 1 "$mem_file"
    rm -f "$mem_file"
}

# The processor every timed command runs on (--cpu), or empty for any. Held
# to one processor, a run is never moved to another core's cold caches part
# way, which otherwise shakes the times of these short runs more than most
# of the differences measured with them.
BENCH_CPU=""

set_bench_cpu() {
    [[ ${1:-} =~ ^[0-9]+$ ]] && taskset -c "$1" true 2>/dev/null || die "--cpu needs the number of a processor this machine has"
    BENCH_CPU=$1
}

# How the timed commands were placed, for the reports.
placement() {
    if [[ -n $BENCH_CPU ]]; then
        printf 'every timed command held to processor %s (taskset)' "$BENCH_CPU"
    else
        printf 'the scheduler free to place and move every run (no --cpu)'
    fi
}

# The files the timed commands write, and for each the file whose bytes it
# must hold, for run_rounds to check (empty: nothing is checked). Each
# output is removed before every round and compared after it, so that a
# command that exits 0 without writing its output, or writes other bytes,
# stops the benchmark instead of being counted as fast.
ROUND_OUTPUTS=()
ROUND_EXPECTED=()

check_round_outputs() {  # ROUND
    local i
    for ((i = 0; i < ${#ROUND_OUTPUTS[@]}; i++)); do
        [[ -f ${ROUND_OUTPUTS[i]} ]] || die "round $1: a timed command did not write ${ROUND_OUTPUTS[i]}"
        cmp -s "${ROUND_EXPECTED[i]}" "${ROUND_OUTPUTS[i]}" ||
            die "round $1: a timed command wrote ${ROUND_OUTPUTS[i]} unlike ${ROUND_EXPECTED[i]}"
    done
}

# Times every command with hyperfine in interleaved rounds: each round runs
# every command once, so that a change of load on the machine while the
# measurement runs hits all of them alike rather than the ones timed at that
# moment. The first `warmup` rounds are discarded. A command that fails
# stops the benchmark, and so does a wrong output (ROUND_OUTPUTS). Arguments:
# warmup rounds, rounds, the prefix of the export files, then hyperfine's own
# arguments (names, prepare commands, commands). Writes PREFIX.1.json ..
# PREFIX.N.json.
run_rounds() {
    local warmup=$1 rounds=$2 prefix=$3 round pin=()
    shift 3
    [[ -n $BENCH_CPU ]] && pin=(taskset -c "$BENCH_CPU")
    for ((round = 1 - warmup; round <= rounds; round++)); do
        ((${#ROUND_OUTPUTS[@]} == 0)) || rm -f -- "${ROUND_OUTPUTS[@]}"
        "${pin[@]}" hyperfine --style none --runs 1 --export-json "$prefix.json" "$@" >&2 ||
            die "hyperfine failed: a timed command exited with an error"
        check_round_outputs "$round"
        if ((round > 0)); then
            mv "$prefix.json" "$prefix.$round.json"
        fi
    done
}

# "median stddev min", in seconds, of the times of command `index` (0-based,
# in command order) over the rounds written by run_rounds with `prefix`.
sample_stats() {
    local prefix=$1 index=$2
    jq -r ".results[$index].times[]" "$prefix".[0-9]*.json | sort -g | awk '
        { x[NR] = $1; sum += $1 }
        END {
            n = NR
            mean = sum / n
            for (i = 1; i <= n; i++) sq += (x[i] - mean) ^ 2
            median = n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
            sd = n > 1 ? sqrt(sq / (n - 1)) : 0
            printf "%.6f %.6f %.6f\n", median, sd, x[1]
        }'
}

file_size() { stat -c %s "$1"; }

# Taken when the measurements start, for the report.
note_load() { LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg); }

# The corpus files, without the descriptions.
corpus_files() {
    local f
    for f in "$CORPUS_DIR"/*; do
        if [[ -f $f && $f != *.md ]]; then
            basename "$f"
        fi
    done
}

machine_summary() {
    local cpu
    cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    printf -- '- Machine: %s, %s cores, %s\n' "${cpu:-unknown CPU}" "$(nproc)" \
        "$(awk '/MemTotal/ { printf "%.0f GiB RAM", $2 / 1048576 }' /proc/meminfo)"
    local built=${TILDRA_BUILT_FROM:-}
    if [[ -z $built ]]; then
        built="binaries found in $BUILD_DIR, last built $(date -u -r "$BUILD_DIR/qor_a" '+%Y-%m-%d %H:%M UTC'); the tree is now at $(source_state)"
    fi
    printf -- '- Source: %s\n' "$built"
    printf -- '- Load average (1, 5, 15 min) at the start: %s; at the end: %s (other work on the machine makes the times noisier)\n' \
        "${LOAD_AT_START:-?}" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf -- '- Tools: %s; %s; %s; %s; %s\n' \
        "$(gzip --version | head -n 1)" \
        "$(bzip2 --help 2>&1 | sed -n 's/.*Version \([^,]*\),.*/bzip2 \1/p' | head -n 1)" \
        "$(xz --version | head -n 1)" \
        "$(7z i 2>/dev/null | awk 'NF { print; exit }' | sed 's/ : .*//; s/ Copyright.*//')" \
        "$(hyperfine --version)"
}

# Prints the comment block at the top of the running script, then exits with
# the given status (0 by default).
usage() {
    awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
    exit "${1:-0}"
}

# Where the measured inputs are built, once, and read from afterwards: never
# the source tree. TILDRA_BENCH_CACHE moves it.
BENCH_CACHE_DIR=${TILDRA_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tildra-bench}

# A large text built from files every Debian machine has: the licence texts,
# the C headers and the manual pages, decompressed. Each list is sorted by
# path and the three are read in turn, one file of each, so that the text
# changes kind every few kilobytes all the way through, as a large mixed
# archive does; the lists start again from the top until LARGE_TEXT_BYTES
# are written. Built once into BENCH_CACHE_DIR and read from there
# afterwards. The same machine with the same packages always gives the same
# bytes.
LARGE_TEXT_BYTES=$((64 * 1024 * 1024))
LARGE_TEXT_NAME=debian-text-64MiB.txt

large_text_sources() {
    find /usr/share/common-licenses -type f | LC_ALL=C sort >"$1/licences"
    find /usr/include -maxdepth 1 -type f -name '*.h' | LC_ALL=C sort >"$1/headers"
    find /usr/share/man -mindepth 2 -maxdepth 2 -path '/usr/share/man/man*/*' -type f | LC_ALL=C sort >"$1/manuals"
}

# Appends the files of the three lists to $2, one of each in turn, until
# it holds LARGE_TEXT_BYTES or more.
large_text_fill() {
    local lists=$1 out=$2 a b c more=1
    exec 3<"$lists/licences" 4<"$lists/headers" 5<"$lists/manuals"
    while ((more && $(file_size "$out") < LARGE_TEXT_BYTES)); do
        more=0
        if read -r a <&3; then cat -- "$a" >>"$out"; more=1; fi
        if read -r b <&4; then cat -- "$b" >>"$out"; more=1; fi
        if read -r c <&5; then zcat -f -- "$c" >>"$out" 2>/dev/null || true; more=1; fi
    done
    exec 3<&- 4<&- 5<&-
}

# Prints the path of the large text, building it first when it is missing.
large_text() {
    local path="$BENCH_CACHE_DIR/$LARGE_TEXT_NAME"
    if [[ -f $path && $(file_size "$path") -eq $LARGE_TEXT_BYTES ]]; then
        printf '%s' "$path"
        return 0
    fi
    mkdir -p "$BENCH_CACHE_DIR"
    local lists
    lists=$(mktemp -d)
    large_text_sources "$lists"
    [[ -s $lists/licences && -s $lists/headers && -s $lists/manuals ]] || {
        rm -rf "$lists"
        die "the licence texts, C headers or manual pages are missing for the large text"
    }
    log "building $path from the licence texts, C headers and manual pages"
    : >"$path.tmp"
    local before=-1
    while (($(file_size "$path.tmp") < LARGE_TEXT_BYTES && $(file_size "$path.tmp") > before)); do
        before=$(file_size "$path.tmp")
        large_text_fill "$lists" "$path.tmp"
    done
    rm -rf "$lists"
    (($(file_size "$path.tmp") >= LARGE_TEXT_BYTES)) || die "could not build $path"
    truncate -s "$LARGE_TEXT_BYTES" "$path.tmp"
    mv "$path.tmp" "$path"
    printf '%s' "$path"
}

# A large mixed input: a tar of what a system's /usr holds, six kinds of
# file (documentation, C headers, manual pages, libraries, programs,
# message catalogs), each kind's files sorted by path. The kinds are
# interleaved by size: the next file always comes from the kind that has
# given the fewest bytes so far, so that every stretch of the tar, and every
# cut of its start, holds all six in about equal parts until the small kinds
# run out (then libraries and programs fill the rest). The tar is written
# with fixed owners, times and order and without the files' access times,
# then cut (or, on a machine with less, repeated) to exactly the size asked
# for. Built once into BENCH_CACHE_DIR; the same machine with the same
# packages gives the same bytes (installing a package changes them, so the
# peers are installed before the input is first built).
MIXED_TAR_BYTES=$((1024 * 1024 * 1024))

# One list per kind, "size<TAB>path" sorted by path; paths holding a
# newline or a tab are left out, since the lists are line-based.
mixed_tar_kind() {  # LIST FIND-ARGUMENTS...
    local list=$1
    shift
    find "$@" -type f ! -name $'*\n*' ! -name $'*\t*' -printf '%s\t%p\n' 2>/dev/null |
        LC_ALL=C sort -t $'\t' -k 2 >"$list" || true
}

mixed_tar_sources() {  # DIR
    mixed_tar_kind "$1/documentation" /usr/share/doc
    mixed_tar_kind "$1/headers" /usr/include
    mixed_tar_kind "$1/manuals" /usr/share/man
    mixed_tar_kind "$1/libraries" /usr/lib \( -name '*.so' -o -name '*.so.*' -o -name '*.a' \)
    mixed_tar_kind "$1/programs" /usr/bin /usr/sbin /usr/libexec
    mixed_tar_kind "$1/catalogs" /usr/share/locale -name '*.mo'
}

# Prints the paths (relative to /) of the files of the mixed tar in order,
# up to BYTES of content or until every list is used up.
mixed_tar_order() {  # DIR BYTES
    local dir=$1 bytes=$2
    awk -F '\t' -v limit="$bytes" '
        FNR == 1 { kinds++ }
        { size[kinds, ++count[kinds]] = $1; path[kinds, count[kinds]] = $2 }
        END {
            while (total < limit) {
                best = 0
                for (k = 1; k <= kinds; k++)
                    if (next_file[k] < count[k] && (best == 0 || given[k] < given[best])) best = k
                if (best == 0) break
                i = ++next_file[best]
                given[best] += size[best, i]
                total += size[best, i]
                print substr(path[best, i], 2)
            }
        }' "$dir/documentation" "$dir/headers" "$dir/manuals" "$dir/libraries" \
        "$dir/programs" "$dir/catalogs"
}

# Prints the path of the mixed tar of BYTES bytes (MIXED_TAR_BYTES by
# default), building it first when it is missing. A smaller size is a cut
# of the start of the full one, built from it when that one is there.
mixed_tar() {  # [BYTES]
    local bytes=${1:-$MIXED_TAR_BYTES}
    local path="$BENCH_CACHE_DIR/debian-mixed-$((bytes / 1048576))MiB.tar"
    ((bytes % 1048576 == 0)) || path="$BENCH_CACHE_DIR/debian-mixed-${bytes}B.tar"
    if [[ -f $path && $(file_size "$path") -eq $bytes ]]; then
        printf '%s' "$path"
        return 0
    fi
    mkdir -p "$BENCH_CACHE_DIR"
    local full="$BENCH_CACHE_DIR/debian-mixed-$((MIXED_TAR_BYTES / 1048576))MiB.tar"
    if ((bytes < MIXED_TAR_BYTES)) && [[ -f $full && $(file_size "$full") -eq $MIXED_TAR_BYTES ]]; then
        log "cutting $path from $full"
        head -c "$bytes" "$full" >"$path.tmp"
        mv "$path.tmp" "$path"
        printf '%s' "$path"
        return 0
    fi
    local lists
    lists=$(mktemp -d)
    mixed_tar_sources "$lists"
    mixed_tar_order "$lists" "$bytes" >"$lists/order"
    [[ -s $lists/order ]] || { rm -rf "$lists"; die "found no files under /usr for the mixed tar"; }
    log "building $path from $(wc -l <"$lists/order") files under /usr"
    local status=0
    LC_ALL=C tar --create --file="$lists/tar" --directory=/ --format=gnu \
        --no-recursion --sort=name --hard-dereference --ignore-failed-read \
        --mtime=@0 --owner=0 --group=0 --numeric-owner \
        --files-from="$lists/order" 2>"$lists/tar.log" || status=$?
    # 1: a file changed while it was read (another process installing
    # packages); the tar is still whole.
    ((status <= 1)) || { cat "$lists/tar.log" >&2; rm -rf "$lists"; die "tar failed"; }
    [[ -s $lists/tar.log ]] && log "tar: $(head -n 3 "$lists/tar.log")"
    : >"$path.tmp"
    while (($(file_size "$path.tmp") < bytes)); do cat "$lists/tar" >>"$path.tmp"; done
    rm -rf "$lists"
    truncate -s "$bytes" "$path.tmp"
    mv "$path.tmp" "$path"
    printf '%s' "$path"
}
