#!/usr/bin/env bash
# The boundaries of the source tree: the coding code never reaches the
# command-line code, the programs reach the coding code only through the
# public header, the public header stands alone, tests/ and fuzz/ share
# only testing/, and the shared library exports exactly the functions the
# header declares.
# Usage: layout_test.sh SOURCE_DIR SHARED_LIBRARY
set -u
src=$1
shared=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Project includes ("dir/file") of the files under the given folders.
project_includes() {
    grep -rnIE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$@" | sed -E 's/^([^:]*:[0-9]+):.*"([^"]*)".*/\1 \2/'
}

cd "$src" || exit 1
while read -r where file; do
    case $file in
        cli/*) fail "$where includes $file: the library reaches the command-line code" ;;
    esac
done < <(project_includes core order1 ppm lib platform include)

# The tildra command's own headers sit in tildra/ beside nothing of the
# library's but its public header.
while read -r where file; do
    case $file in
        tildra/tildra.h | cli/* | platform/* | tildra/*.hpp) ;;
        *) fail "$where includes $file: the programs reach the library only through tildra/tildra.h" ;;
    esac
done < <(project_includes cli programs tildra)
while read -r where file; do
    case $file in
        cli/*) fail "$where includes $file: tildra stands on the library alone, not on the classic driver" ;;
    esac
done < <(project_includes tildra)

# tildra asks the system through tildra/system.hpp alone: only its two
# implementations name a system's headers or test which system they are on.
while read -r where; do
    case ${where%%:*} in
        tildra/system_posix.cpp | tildra/system_windows.cpp) ;;
        *) fail "$where names a system header or system outside tildra/system_*.cpp" ;;
    esac
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<(unistd|fcntl|signal|sched|poll|pty|termios|libintl|wchar|dirent|pthread|windows|io|direct)\.h>|#[[:space:]]*include[[:space:]]*<sys/|_WIN32|__linux__|__unix__|__APPLE__' \
             tildra programs/tildra.cpp | cut -d: -f1,2)

# What the tests and the fuzz targets share (the fuzz checks, which the
# regression test replays, and the owners of the library's handles) sits in
# testing/, which both include and which includes neither; apart from it,
# neither folder includes the other.
while read -r where file; do
    case $file in
        tests/* | fuzz/*) fail "$where includes $file: testing/ stands on the library alone, beneath tests/ and fuzz/" ;;
    esac
done < <(project_includes testing)
while read -r where file; do
    case $file in
        tests/*) fail "$where includes $file: the fuzz targets share with the tests only testing/" ;;
    esac
done < <(project_includes fuzz)
while read -r where file; do
    case $file in
        fuzz/*) fail "$where includes $file: the tests share with the fuzz targets only testing/" ;;
    esac
done < <(project_includes tests)

header=include/tildra/tildra.h
while read -r line; do
    case $line in
        '#include <stddef.h>' | '#include <stdint.h>') ;;
        *) fail "$header: $line (the public header includes only standard C headers)" ;;
    esac
done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$header")
if grep -nE 'intrin|__int128|vector_size|__m128|__m256|std::|template|namespace' "$header"; then
    fail "$header uses an intrinsic, a compiler extension or C++"
fi

# The processor's vector instructions, wide integers and vector types are
# named in platform/lanes.hpp alone (and the processor is asked about them in
# platform/cpu.cpp), so that every other processor builds the same sources.
while read -r where; do
    case ${where%%:*} in
        platform/lanes.hpp | platform/cpu.cpp) ;;
        *) fail "$where names a vector instruction, a 128-bit integer or a vector type outside platform/lanes.hpp" ;;
    esac
done < <(grep -rnE 'intrin\.h|emmintrin|__m128|__m256|_mm_|__int128|vector_size|__builtin_cpu|arm_neon' \
             core order1 ppm lib platform include cli programs tildra | cut -d: -f1,2)

# A function is built for a CPU level only through platform::built_for_cpu
# (platform/cpu.hpp), which picks the build once per process, and is told
# of TILDRA_CPU in platform/cpu.cpp alone.
while read -r where; do
    case ${where%%:*} in
        platform/cpu.hpp) ;;
        *) fail "$where builds a function for a processor outside platform/cpu.hpp" ;;
    esac
done < <(grep -rnE '\btarget\(|target_clones' core order1 ppm lib platform include cli programs tildra | cut -d: -f1,2)
while read -r where; do
    case ${where%%:*} in
        platform/cpu.cpp | platform/cpu.hpp) ;;
        *) fail "$where reads TILDRA_CPU outside platform/cpu.cpp" ;;
    esac
done < <(grep -rn 'TILDRA_CPU' core order1 ppm lib platform include cli programs tildra | cut -d: -f1,2)

declared=$(grep -oE 'TILDRA_API [^(]*\b(tildra_[a-z_0-9]+)\(' "$header" | grep -oE 'tildra_[a-z_0-9]+\($' | tr -d '(' | sort)
exported=$(nm -D --defined-only "$shared" | awk '{print $3}' | sort)
[ -n "$declared" ] || fail "no TILDRA_API functions found in $header"
if [ "$declared" != "$exported" ]; then
    fail "the shared library's exports differ from the header's functions:"
    diff <(echo "$declared") <(echo "$exported")
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: $(echo "$declared" | wc -l) exported functions, include boundaries kept"
