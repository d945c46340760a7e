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
# Two roots: the library under lib/, its public header in lib/include/ its
# only door; the programs under programs/. Every project include names its
# file from the top of the tree, so that a name says where the file is.
while read -r where file; do
    case $file in
        lib/* | tildra/tildra.h) ;;
        *) fail "$where includes $file: the library includes only itself and its public header" ;;
    esac
done < <(project_includes lib)

# Inside the library each layer includes only those beneath it: the
# platform, then the coding core, then the models, then the public calls
# with the table of codings (lib/*.cpp, lib/*.hpp) above them all.
layer_of() {
    case $1 in
        lib/platform/*) echo 0 ;;
        lib/core/*) echo 1 ;;
        lib/order1/* | lib/ppm/*) echo 2 ;;
        lib/frame/*) echo 3 ;;
        lib/include/* | tildra/tildra.h) echo -1 ;;
        lib/*) echo 4 ;;
    esac
}
while read -r where file; do
    from=$(layer_of "${where%%:*}")
    to=$(layer_of "$file")
    [ -n "$to" ] || continue
    if [ "$to" -gt "$from" ] || { [ "$to" -eq "$from" ] && [ "$from" -eq 2 ] &&
        [ "$(dirname "${where%%:*}")" != "$(dirname "$file")" ]; }; then
        fail "$where includes $file: a layer of the library reaches one above it or beside it"
    fi
done < <(project_includes lib/platform lib/core lib/order1 lib/ppm $( [ -d lib/frame ] && echo lib/frame))

while read -r where file; do
    case $file in
        programs/* | tildra/tildra.h) ;;
        *) fail "$where includes $file: the programs reach the library only through tildra/tildra.h" ;;
    esac
done < <(project_includes programs)
# The classic programs and tildra share programs/common/ and nothing else;
# the common layer stands on the public header alone.
while read -r where file; do
    case $file in
        programs/tildra/*) fail "$where includes $file: the classic programs do not stand on tildra" ;;
    esac
done < <(project_includes programs/classic)
while read -r where file; do
    case $file in
        programs/classic/*) fail "$where includes $file: tildra stands on the library alone, not on the classic driver" ;;
    esac
done < <(project_includes programs/tildra)
while read -r where file; do
    case $file in
        programs/common/* | tildra/tildra.h) ;;
        *) fail "$where includes $file: programs/common/ is beneath both programs" ;;
    esac
done < <(project_includes programs/common)

# The Python package's extension stands on the public header alone, as any
# program built on the library does.
while read -r where file; do
    case $file in
        tildra/tildra.h) ;;
        *) fail "$where includes $file: the Python package reaches the library only through tildra/tildra.h" ;;
    esac
done < <(project_includes python)

# The programs ask the system through programs/common/system.hpp (what both
# ask) and programs/tildra/system.hpp (what tildra alone asks): only their
# implementations, one file per kind of system, name a system's headers or
# test which system they are on, so that each difference between systems is
# in one of them. programs/common/windows/ holds the Windows manifest alone.
while read -r where; do
    case ${where%%:*} in
        programs/common/system_posix.cpp | programs/common/system_windows.cpp | programs/common/system_windows.hpp) ;;
        programs/tildra/system_posix.cpp | programs/tildra/system_windows.cpp) ;;
        programs/common/windows/*) ;;
        *) fail "$where names a system header or system outside the programs' system_posix and system_windows files" ;;
    esac
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<(unistd|fcntl|signal|sched|poll|pty|termios|libintl|wchar|dirent|pthread|windows|winuser|io|direct)\.h>|#[[:space:]]*include[[:space:]]*<sys/|_WIN32|__linux__|__unix__|__APPLE__' \
             programs | cut -d: -f1,2)
# The Windows file the two Windows implementations share is theirs alone.
while read -r where file; do
    case ${where%%:*} in
        programs/common/system_windows.cpp | programs/tildra/system_windows.cpp) ;;
        *) fail "$where includes $file: only the Windows implementations share it" ;;
    esac
done < <(project_includes programs | awk '$2 == "programs/common/system_windows.hpp"')

# What the tests and the fuzz targets share (the fuzz checks, which the
# regression test replays, and the library's formats with the owners of its
# handles) sits in testing/, which both include and which includes neither;
# apart from it, neither folder includes the other. testing/ stands on the
# library and the programs: the owners are the programs' own
# (programs/common/handles.hpp), the option scan the classic driver's.
while read -r where file; do
    case $file in
        testing/* | lib/* | programs/* | tildra/tildra.h) ;;
        *) fail "$where includes $file: testing/ stands on the library and the programs alone, beneath tests/ and fuzz/" ;;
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

header=lib/include/tildra/tildra.h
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
# named in lib/platform/lanes.hpp alone (and the processor is asked about them in
# lib/platform/cpu.cpp), so that every other processor builds the same sources.
while read -r where; do
    case ${where%%:*} in
        lib/platform/lanes.hpp | lib/platform/cpu.cpp) ;;
        *) fail "$where names a vector instruction, a 128-bit integer or a vector type outside lib/platform/lanes.hpp" ;;
    esac
done < <(grep -rnE 'intrin\.h|emmintrin|__m128|__m256|_mm_|__int128|vector_size|__builtin_cpu|arm_neon' \
             lib programs | cut -d: -f1,2)

# A function is built for a CPU level only through platform::built_for_cpu
# (lib/platform/cpu.hpp), which picks the build once per process, and is told
# of TILDRA_CPU in lib/platform/cpu.cpp alone.
while read -r where; do
    case ${where%%:*} in
        lib/platform/cpu.hpp) ;;
        *) fail "$where builds a function for a processor outside lib/platform/cpu.hpp" ;;
    esac
done < <(grep -rnE '\btarget\(|target_clones' lib programs | cut -d: -f1,2)
while read -r where; do
    case ${where%%:*} in
        lib/platform/cpu.cpp | lib/platform/cpu.hpp) ;;
        *) fail "$where reads TILDRA_CPU outside lib/platform/cpu.cpp" ;;
    esac
done < <(grep -rn 'TILDRA_CPU' lib programs | cut -d: -f1,2)

declared=$(grep -oE 'TILDRA_API [^(]*\b(tildra_[a-z_0-9]+)\(' "$header" | grep -oE 'tildra_[a-z_0-9]+\($' | tr -d '(' | sort)
exported=$(nm -D --defined-only "$shared" | awk '{print $3}' | sort)
[ -n "$declared" ] || fail "no TILDRA_API functions found in $header"
if [ "$declared" != "$exported" ]; then
    fail "the shared library's exports differ from the header's functions:"
    diff <(echo "$declared") <(echo "$exported")
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: $(echo "$declared" | wc -l) exported functions, include boundaries kept"
