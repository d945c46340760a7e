#!/bin/bash
# Builds tests/consumer, a C program of its own, against an installed
# library as a user would: once through find_package(tildra CONFIG) (with the
# shared and with the static library), once through pkg-config (shared, and
# fully static with --static). Each program is run and must end with status
# 0. The prefix is a scratch one that the build is installed into, or one
# given (the Debian packages unpacked, for one).
#
# usage: consumer_test.sh [--prefix PREFIX] BUILD_DIR VERSION [COMPILER_FLAG...]
#   PREFIX          an installed prefix to use instead of installing the build
#   VERSION         the version the build read from the header
#   COMPILER_FLAG   flags every consumer is compiled and linked with (the
#                   sanitizers of a sanitizer build, whose library needs
#                   their runtimes; such a build cannot link fully static)
# Exit status 0 when all checks pass, 1 when one fails, 77 when pkg-config is
# not installed (after the CMake checks have passed).

set -u
given_prefix=""
if [ "$1" = --prefix ]; then
    given_prefix=$(realpath "$2")
    shift 2
fi
build_dir=$(realpath "$1")
version=$2
shift 2
flags=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache() {  # NAME: a value from the build's CMakeCache.txt
    sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}
source_dir=$(cache CMAKE_HOME_DIRECTORY)
cc=$(cache CMAKE_C_COMPILER)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
[ -n "$source_dir" ] && [ -n "$cc" ] && [ -n "$libdir" ] ||
    { echo "FAIL: $build_dir is not a configured build directory"; exit 1; }
consumer=$source_dir/tests/library/consumer
if [ -n "$given_prefix" ]; then
    prefix=$given_prefix
else
    prefix=$work/prefix
    cmake --install "$build_dir" --prefix "$prefix" > "$work/log" 2>&1 ||
        { cat "$work/log"; fail "cmake --install failed"; finish; }
fi
major=${version%%.*}
library=$prefix/$libdir/libtildra.so.$major

# The link a linker finds leads to a library named by its major version, so
# that what links against it asks for libtildra.so.MAJOR.
soname=$(readelf -d "$prefix/$libdir/libtildra.so" 2> "$work/log" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "libtildra.so.$major" ] || { cat "$work/log"; fail "the SONAME of $prefix/$libdir/libtildra.so is \"$soname\""; }

# Runs a consumer; its output is shown when it fails.
run() {  # WHAT PROGRAM
    local what=$1 program=$2
    if ! "$program" > "$work/out" 2>&1; then
        cat "$work/out"
        fail "the consumer built $what fails"
    elif ! grep -q "^library $version: three formats" "$work/out"; then
        cat "$work/out"
        fail "the consumer built $what does not report library $version"
    fi
}

# The program needs libtildra.so.MAJOR and loads it from the prefix, not
# from anywhere else.
check_loads_prefix_library() {  # WHAT PROGRAM
    local needed loaded
    needed=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(libtildra[^]]*\)\]$/\1/p')
    [ "$needed" = "libtildra.so.$major" ] || fail "the consumer built $1 needs \"$needed\", not libtildra.so.$major"
    loaded=$(ldd "$2" | awk -v name="libtildra.so.$major" '$1 == name { print $3 }')
    [ "$loaded" = "$library" ] || fail "the consumer built $1 loads libtildra.so.$major from \"$loaded\", not $library"
}

check_no_shared_library() {  # WHAT PROGRAM
    if readelf -d "$2" | grep -q 'Shared library: \[libtildra'; then
        fail "the consumer built $1 needs the shared library"
    fi
}

# --- find_package(tildra CONFIG) -----------------------------------------------

# Only the scratch prefix may provide the package: no package registry.
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if cmake -S "$consumer" -B "$work/cmake" "${cmake_args[@]}" -DTILDRA_WANTED_VERSION="$version" \
        > "$work/log" 2>&1 && cmake --build "$work/cmake" > "$work/log" 2>&1; then
    found=$(sed -n 's/^tildra_DIR:[A-Z]*=//p' "$work/cmake/CMakeCache.txt")
    [ "$found" = "$prefix/$libdir/cmake/tildra" ] || fail "find_package took the package in \"$found\""
    run "with find_package against tildra::tildra" "$work/cmake/consumer_shared"
    check_loads_prefix_library "with find_package against tildra::tildra" "$work/cmake/consumer_shared"
    run "with find_package against tildra::tildra_static" "$work/cmake/consumer_static"
    check_no_shared_library "with find_package against tildra::tildra_static" "$work/cmake/consumer_static"
else
    cat "$work/log"
    fail "the consumer cannot be configured and built with find_package"
fi

# The version file takes another minor version of the same major one and
# refuses the next major version.
for wanted in "$major.0" "$((major + 1)).0"; do
    cmake -S "$consumer" -B "$work/cmake-$wanted" "${cmake_args[@]}" -DTILDRA_WANTED_VERSION="$wanted" \
        > "$work/log" 2>&1
    status=$?
    if [ "$wanted" = "$major.0" ]; then
        [ "$status" -eq 0 ] || { cat "$work/log"; fail "find_package(tildra $wanted) refuses version $version"; }
    elif [ "$status" -eq 0 ]; then
        fail "find_package(tildra $wanted) takes version $version"
    elif ! grep -q "tildraConfig.cmake, version: $version" "$work/log"; then
        cat "$work/log"
        fail "find_package(tildra $wanted) fails for another reason than the version"
    fi
done

# --- pkg-config -----------------------------------------------------------------

if ! command -v pkg-config > /dev/null; then
    [ "$failures" -eq 0 ] || finish
    echo "SKIP: pkg-config is not installed (the find_package checks passed)"
    exit 77
fi
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pc_dir=$(pkg-config --variable=pcfiledir tildra 2> "$work/log")
[ "$pc_dir" = "$PKG_CONFIG_PATH" ] || { cat "$work/log"; fail "pkg-config finds tildra.pc in \"$pc_dir\""; finish; }
pc_version=$(pkg-config --modversion tildra)
[ "$pc_version" = "$version" ] || fail "pkg-config gives version \"$pc_version\", not $version"

c_flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror "${flags[@]}" -DEXPECTED_VERSION="\"$pc_version\"")
# The words of pkg-config's output are the arguments, as in a makefile.
# shellcheck disable=SC2046
if "$cc" "${c_flags[@]}" "$consumer/main.c" $(pkg-config --cflags --libs tildra) -o "$work/pc_shared" \
        > "$work/log" 2>&1; then
    export LD_LIBRARY_PATH=$prefix/$libdir
    run "with pkg-config" "$work/pc_shared"
    check_loads_prefix_library "with pkg-config" "$work/pc_shared"
    unset LD_LIBRARY_PATH
else
    cat "$work/log"
    fail "the consumer cannot be built with \$(pkg-config --cflags --libs tildra)"
fi

# Fully static: libtildra.a and Libs.private must be all it needs.
if [ "${#flags[@]}" -eq 0 ]; then
    # shellcheck disable=SC2046
    if "$cc" -static "${c_flags[@]}" "$consumer/main.c" $(pkg-config --static --cflags --libs tildra) \
            -o "$work/pc_static" > "$work/log" 2>&1; then
        run "with pkg-config --static" "$work/pc_static"
        readelf -d "$work/pc_static" | grep -q 'There is no dynamic section' ||
            fail "the consumer built with pkg-config --static and -static is linked dynamically"
    else
        cat "$work/log"
        fail "the consumer cannot be built with -static \$(pkg-config --static --cflags --libs tildra)"
    fi
fi
finish
