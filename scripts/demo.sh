#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing
# (scripts/setup.sh), builds the four programs (and nothing else: no tests)
# and compresses and restores one sample file with each, printing the sizes
# and checking that the bytes come back.
#
#   bash scripts/demo.sh [sample file]     (default tests/corpus/alice29.txt)
#
# Exit status 0 when every program restored the sample exactly, 1 otherwise.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

say() { printf '%s\n' "$*"; }
fail() {
    printf 'demo FAILED: %s\n' "$*" >&2
    exit 1
}

if [ "$#" -gt 1 ]; then
    fail "too many arguments; usage: bash scripts/demo.sh [sample file]"
fi
sample="${1:-$top/tests/corpus/alice29.txt}"
# The build runs from the top of the tree; a relative name means the caller's.
case "$sample" in
/*) ;;
*) sample="$PWD/$sample" ;;
esac
# Checked before the build, so that a wrong name costs nothing and is told in
# plain words rather than by a program's Shift_JIS message.
[ -e "$sample" ] || fail "the sample file $sample does not exist"
[ -f "$sample" ] || fail "the sample $sample is not a regular file"
[ -r "$sample" ] || fail "the sample file $sample cannot be read"
# The compiler, CMake and tildra's libraries, from Debian's packages when
# they are missing.
bash "$top/scripts/setup.sh" demo || fail "the packages the build needs are missing (see above)"
command -v cmake >/dev/null 2>&1 || fail "cmake is not installed (CMake 3.25 or later is needed)"

cd "$top"
mkdir -p build
log="$top/build/demo-build.log"
say "Configuring and building zarn, qor_a, qor_b and tildra (output in build/demo-build.log)..."
started=$SECONDS
if ! cmake --workflow --preset demo >"$log" 2>&1; then
    say "--- last lines of $log:" >&2
    tail -n 30 "$log" >&2
    fail "the build did not succeed; the whole output is in $log"
fi
say "Built the programs in build/demo ($((SECONDS - started)) s)."

bin="$top/build/demo"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
name="$(basename "$sample")"

# The programs write their messages in Shift_JIS; they are shown converted
# so that a UTF-8 terminal can read them, or as they are without iconv.
show_messages() {  # FILE
    local converted
    [ -s "$1" ] || { say "(it wrote no message)" >&2; return; }
    say "--- its messages (standard error):" >&2
    if command -v iconv >/dev/null 2>&1 && converted="$(iconv -f SHIFT_JIS -t UTF-8 <"$1" 2>/dev/null)"; then
        printf '%s\n' "$converted" >&2
    else
        cat "$1" >&2
    fi
}

run_step() {  # PROGRAM STEP ARGUMENT...
    local program=$1 step=$2 status=0
    shift 2
    "$bin/$program" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    if [ "$status" -ne 0 ]; then
        printf 'demo FAILED: %s failed while %s, with exit status %d.\n' "$program" "$step" "$status" >&2
        show_messages "$work/stderr"
        exit 1
    fi
}

rows=()
for program in zarn qor_a qor_b; do
    say "Compressing $name with $program..."
    run_step "$program" "compressing $name" -e "$sample" "$work/packed.$program"
    say "Restoring $name with $program..."
    run_step "$program" "restoring $name" -d "$work/packed.$program" "$work/restored.$program"
    say "Comparing the restored file with the original..."
    cmp -s "$sample" "$work/restored.$program" ||
        fail "$program restored other bytes than those of $name"
    rows+=("$(printf '%-6s %12d %12d  %s' "$program" "$(stat -c %s "$sample")" \
        "$(stat -c %s "$work/packed.$program")" identical)")
done

# tildra: by default a frame of blocks, each checked; with --format=qor_b
# the classic stream with a check after it, which qor_b restores as well.
say "Compressing $name with tildra..."
run_step tildra "compressing $name" -o "$work/packed.tdr" "$sample"
say "Restoring $name with tildra, which verifies every block..."
run_step tildra "restoring $name" -d -o "$work/restored.tdr" "$work/packed.tdr"
cmp -s "$sample" "$work/restored.tdr" || fail "tildra restored other bytes than those of $name"
rows+=("$(printf '%-6s %12d %12d  %s' tildra "$(stat -c %s "$sample")" \
    "$(stat -c %s "$work/packed.tdr")" "identical (a frame)")")
say "Compressing $name with tildra --format=qor_b, and restoring it with qor_b..."
run_step tildra "compressing $name as qor_b" --format=qor_b -o "$work/packed.qorb" "$sample"
run_step qor_b "restoring tildra's qor_b file" -d "$work/packed.qorb" "$work/restored.by-qor_b"
cmp -s "$sample" "$work/restored.by-qor_b" || fail "qor_b restored other bytes from tildra's file"
rows+=("$(printf '%-6s %12d %12d  %s' tildra "$(stat -c %s "$sample")" \
    "$(stat -c %s "$work/packed.qorb")" "identical (qor_b, also by qor_b)")")

say ""
printf '%-6s %12s %12s  %s\n' program original compressed restored
printf '%s\n' "${rows[@]}"
say ""
say "Demo passed: zarn, qor_a, qor_b and tildra each compressed $name and restored it byte for byte."
