#!/bin/bash
# Installs the programs as a user would and checks what lands where.
#
# usage: package_test.sh install BUILD_DIR PROGRAM...
#          `cmake --install` into a fresh prefix, and again with DESTDIR.
#        package_test.sh deb BUILD_DIR PROGRAM...
#          `cpack -G DEB`, then the package's fields, its file list, and the
#          files themselves unpacked with `dpkg-deb -x` into a scratch root.
#          Nothing is installed: the machine stays as it was.
# Exit status 0 when all checks pass, 1 when one fails, 77 when the checks
# cannot run here.

set -u
mode=$1
build_dir=$(realpath "$2")
shift 2
programs=("$@")
package=tildra

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() {
    echo "SKIP: $*"
    exit 77
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
printf 'installed and working, installed and working\n' > "$work/sample"

# An installed program must run: its usage text, and a round trip.
check_program_runs() {  # PATH
    local program=$1 name
    name=$(basename "$program")
    if [ "$name" = tildra ]; then
        check_tildra_runs "$program"
        return
    fi
    "$program" '-?' > "$work/usage" 2>&1
    local status=$?
    [ "$status" -eq 1 ] || fail "$program -? ended with $status, not 1"
    grep -q "usage : $name " "$work/usage" || fail "$program -? shows no usage line"
    if "$program" -e "$work/sample" "$work/packed" > /dev/null &&
        "$program" -d "$work/packed" "$work/restored" > /dev/null; then
        cmp -s "$work/sample" "$work/restored" || fail "$program restores other bytes"
    else
        fail "$program cannot compress and restore a file"
    fi
}

# tildra: its version, a round trip through a pipe, and its Japanese
# catalog found beside it wherever the prefix is.
check_tildra_runs() {  # PATH
    local program=$1
    "$program" --version | grep -q "^tildra " || fail "$program --version shows no version"
    "$program" -c "$work/sample" | "$program" -d | cmp -s - "$work/sample" || fail "$program restores other bytes"
    local catalog
    catalog=$(dirname "$program")/../share/locale/ja/LC_MESSAGES/tildra.mo
    [ -f "$catalog" ] || fail "no Japanese catalog at $catalog"
}

# The files a prefix must hold, relative to it, sorted.
expected_files() {  # MAN_SUFFIX
    local program
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1$1"
        if [ "$program" = tildra ]; then
            echo "share/locale/ja/LC_MESSAGES/tildra.mo"
            echo "share/bash-completion/completions/tildra"
        fi
    done
    echo "share/doc/$package/format.md"
}

check_prefix() {  # PREFIX MAN_SUFFIX
    local prefix=$1 suffix=$2 program
    diff <(expected_files "$suffix" | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
        > "$work/diff" || fail "files under $prefix differ from the expected ones:"$'\n'"$(cat "$work/diff")"
    for program in "${programs[@]}"; do
        [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not executable"
        check_program_runs "$prefix/bin/$program"
        local page="$prefix/share/man/man1/$program.1$suffix"
        if [ "$suffix" = .gz ]; then
            cmp -s <(gzip -dc "$page") "$source_dir/man/$program.1" || fail "$page is not man/$program.1"
        else
            cmp -s "$page" "$source_dir/man/$program.1" || fail "$page is not man/$program.1"
        fi
        if command -v man > /dev/null; then
            MANPATH="$prefix/share/man" man -w "$program" > /dev/null 2>&1 ||
                fail "man does not find the page of $program under $prefix/share/man"
        fi
    done
    cmp -s "$prefix/share/doc/$package/format.md" "$source_dir/docs/format.md" ||
        fail "the installed format.md is not docs/format.md"
}

source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
[ -n "$source_dir" ] || { echo "FAIL: $build_dir is not a configured build directory"; exit 1; }

case "$mode" in
install)
    cmake --install "$build_dir" --prefix "$work/prefix" > "$work/log" 2>&1 ||
        { cat "$work/log"; fail "cmake --install failed"; finish; }
    check_prefix "$work/prefix" ""
    DESTDIR="$work/stage" cmake --install "$build_dir" --prefix /opt/$package > "$work/log" 2>&1 ||
        { cat "$work/log"; fail "cmake --install with DESTDIR failed"; finish; }
    check_prefix "$work/stage/opt/$package" ""
    ;;
deb)
    for tool in dpkg-deb cpack gzip; do
        command -v "$tool" > /dev/null || skip "$tool is not installed"
    done

    (cd "$build_dir" && cpack -G DEB -B "$work/deb") > "$work/log" 2>&1 ||
        { cat "$work/log"; fail "cpack -G DEB failed"; finish; }
    debs=("$work"/deb/*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb"; finish; }
    deb=${debs[0]}
    dpkg-deb --info "$deb" > "$work/log" 2>&1 || { cat "$work/log"; fail "dpkg-deb cannot read the package"; finish; }

    # Only the C library: the C++ runtime is linked into the programs.
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    names=$(echo "$depends" | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort | tr '\n' ' ')
    [ "$names" = "libc6 " ] || fail "the package depends on \"$depends\""
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "the package is not named $package"

    # What dpkg would install, as the package lists it: only files under
    # /usr, all owned by root, the programs executable by everyone.
    expected=$(expected_files .gz | sed 's|^|./usr/|' | sort)
    dpkg-deb -c "$deb" > "$work/contents" || { fail "dpkg-deb -c cannot list the package"; finish; }
    listed=$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort)
    [ "$listed" = "$expected" ] || fail "the package holds:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
    owners=$(awk '$2 != "root/root" { print $6 " " $2 }' "$work/contents")
    [ -z "$owners" ] || fail "entries of the package not owned by root:"$'\n'"$owners"
    for program in "${programs[@]}"; do
        permissions=$(awk -v path="./usr/bin/$program" '$6 == path { print $1 }' "$work/contents")
        [ "$permissions" = "-rwxr-xr-x" ] ||
            fail "the package gives /usr/bin/$program the mode \"$permissions\", not -rwxr-xr-x"
    done

    # The files themselves, unpacked where they cannot touch the system.
    dpkg-deb -x "$deb" "$work/root" > "$work/log" 2>&1 || { cat "$work/log"; fail "dpkg-deb -x failed"; finish; }
    unpacked=$(cd "$work/root" && find . -type f -o -type l | sort)
    [ "$unpacked" = "$expected" ] || fail "the package unpacks:"$'\n'"$unpacked"$'\n'"instead of:"$'\n'"$expected"
    check_prefix "$work/root/usr" .gz
    ;;
*)
    echo "unknown mode $mode"
    exit 1
    ;;
esac
finish
