#!/bin/bash
# Installs the library and the programs as a user would and checks what lands
# where. (tests/shell/consumer_test.sh builds programs against the installed
# library.)
#
# usage: package_test.sh install BUILD_DIR PROGRAM...
#          `cmake --install` into a fresh prefix, and again with DESTDIR.
#        package_test.sh deb BUILD_DIR PROGRAM...
#          `cpack -G DEB`, then each of the three packages' fields, control
#          files and file list, and the files themselves unpacked with
#          `dpkg-deb -x` into a scratch root. Nothing is installed: the
#          machine stays as it was.
# Exit status 0 when all checks pass, 1 when one fails, 77 when the checks
# cannot run here.

set -u
mode=$1
build_dir=$(realpath "$2")
shift 2
programs=("$@")
package=tildra

source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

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
    # Its other names: links to it, restoring by their name alone.
    local bin companion
    bin=$(dirname "$program")
    for companion in untildra tildracat; do
        [ "$(readlink "$bin/$companion")" = tildra ] || fail "$bin/$companion is not a link to tildra"
    done
    "$program" -c "$work/sample" > "$work/sample.tdr"
    "$bin/tildracat" "$work/sample.tdr" | cmp -s - "$work/sample" || fail "tildracat restores other bytes"
    cp "$work/sample.tdr" "$work/copy.tdr"
    "$bin/untildra" "$work/copy.tdr" && cmp -s "$work/copy" "$work/sample" || fail "untildra restores other bytes"
    rm -f "$work/sample.tdr" "$work/copy.tdr" "$work/copy"
    local catalog
    catalog=$(dirname "$program")/../share/locale/ja/LC_MESSAGES/tildra.mo
    [ -f "$catalog" ] || fail "no Japanese catalog at $catalog"
}

# The files of one install component (one Debian package), relative to the
# prefix.
component_files() {  # COMPONENT MAN_SUFFIX
    local program
    case "$1" in
    library)
        echo "$libdir/libtildra.so.$major"
        echo "$libdir/libtildra.so.$version"
        echo "share/doc/libtildra$major/copyright"
        ;;
    development)
        echo "include/tildra/tildra.h"
        echo "$libdir/libtildra.a"
        echo "$libdir/libtildra.so"
        echo "$libdir/pkgconfig/tildra.pc"
        echo "$libdir/cmake/tildra/tildraConfig.cmake"
        echo "$libdir/cmake/tildra/tildraConfigVersion.cmake"
        echo "$libdir/cmake/tildra/tildraTargets.cmake"
        echo "$libdir/cmake/tildra/tildraTargets-$configuration.cmake"
        echo "share/doc/$package/api.md"
        echo "share/doc/libtildra-dev/copyright"
        ;;
    programs)
        for program in "${programs[@]}"; do
            echo "bin/$program"
            echo "share/man/man1/$program.1$2"
            if [ "$program" = tildra ]; then
                echo "bin/untildra"
                echo "bin/tildracat"
                echo "share/man/man1/untildra.1$2"
                echo "share/man/man1/tildracat.1$2"
                echo "share/locale/ja/LC_MESSAGES/tildra.mo"
                echo "share/bash-completion/completions/tildra"
                echo "share/bash-completion/completions/untildra"
                echo "share/bash-completion/completions/tildracat"
            fi
        done
        echo "share/doc/$package/format.md"
        echo "share/doc/$package/copyright"
        ;;
    esac
}

# The files a prefix must hold, relative to it.
expected_files() {  # MAN_SUFFIX
    local component
    for component in library development programs; do
        component_files "$component" "$1"
    done
}

# The functions the public header declares, sorted.
header_functions() {
    sed -n -E 's/^TILDRA_API .*[ *](tildra_[a-z0-9_]+)\(.*/\1/p' "$source_dir/lib/include/tildra/tildra.h" | sort
}

check_library() {  # PREFIX
    local lib=$1/$libdir target
    target=$(readlink "$lib/libtildra.so.$major")
    [ "$target" = "libtildra.so.$version" ] || fail "libtildra.so.$major points to \"$target\", not libtildra.so.$version"
    target=$(readlink "$lib/libtildra.so")
    [ "$target" = "libtildra.so.$major" ] || fail "libtildra.so points to \"$target\", not libtildra.so.$major"
    local soname
    soname=$(readelf -d "$lib/libtildra.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ "$soname" = "libtildra.so.$major" ] || fail "the SONAME of libtildra.so.$version is \"$soname\""
    # The shared library exports the header's functions and nothing else;
    # the static one defines them all.
    nm -D --defined-only "$lib/libtildra.so.$version" | awk '{ print $NF }' | sort > "$work/exported"
    diff <(header_functions) "$work/exported" > "$work/diff" ||
        fail "the shared library's exports differ from the header's functions:"$'\n'"$(cat "$work/diff")"
    nm --defined-only "$lib/libtildra.a" 2> /dev/null | awk '$2 == "T" && $3 ~ /^tildra_/ { print $3 }' | sort \
        > "$work/defined"
    diff <(header_functions) "$work/defined" > "$work/diff" ||
        fail "libtildra.a's public functions differ from the header's:"$'\n'"$(cat "$work/diff")"
    cmp -s "$1/include/tildra/tildra.h" "$source_dir/lib/include/tildra/tildra.h" ||
        fail "the installed tildra.h is not lib/include/tildra/tildra.h"
    cmp -s "$1/share/doc/$package/api.md" "$source_dir/docs/api.md" || fail "the installed api.md is not docs/api.md"
    grep -qx "Version: $version" "$lib/pkgconfig/tildra.pc" || fail "tildra.pc does not give version $version"
    grep -q "set(PACKAGE_VERSION \"$version\")" "$lib/cmake/tildra/tildraConfigVersion.cmake" ||
        fail "tildraConfigVersion.cmake does not give version $version"
}

# Each package's copyright file: Debian's machine-readable format, the
# holder and the license text of LICENSE (the text's lines indented by one
# space there, an empty line written as " .").
check_copyright() {  # FILE
    local file=$1 holder
    [ "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$file is not in Debian's machine-readable copyright format"
    holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
    [ -n "$holder" ] || fail "LICENSE names no copyright holder"
    grep -qx "Files: \*" "$file" || fail "$file has no paragraph for all files"
    grep -qx "Copyright: $holder" "$file" || fail "$file does not name \"$holder\" as the copyright holder"
    cmp -s <(sed -n '/^License: Expat$/,$p' "$file" | sed '1d; s/^ //; s/^\.$//') \
        <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE") ||
        fail "the license in $file is not the text of LICENSE under \"License: Expat\""
}

check_prefix() {  # PREFIX MAN_SUFFIX
    local prefix=$1 suffix=$2 program
    diff <(expected_files "$suffix" | sort) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
        > "$work/diff" || fail "files under $prefix differ from the expected ones:"$'\n'"$(cat "$work/diff")"
    check_library "$prefix"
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
        if [ "$program" = tildra ]; then
            local companion
            for companion in untildra tildracat; do
                [ "$(readlink "$prefix/share/man/man1/$companion.1$suffix")" = "tildra.1$suffix" ] ||
                    fail "the page of $companion is not a link to tildra.1$suffix"
            done
        fi
    done
    cmp -s "$prefix/share/doc/$package/format.md" "$source_dir/docs/format.md" ||
        fail "the installed format.md is not docs/format.md"
    local name
    for name in "libtildra$major" libtildra-dev "$package"; do
        check_copyright "$prefix/share/doc/$name/copyright"
    done
}

cache() {  # NAME: a value from the build's CMakeCache.txt
    sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}
source_dir=$(cache CMAKE_HOME_DIRECTORY)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
[ -n "$source_dir" ] && [ -n "$libdir" ] || { echo "FAIL: $build_dir is not a configured build directory"; exit 1; }
# The CMake package's per-configuration file is named after the build type.
configuration=$(cache CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
configuration=${configuration:-noconfig}
# The version, read from the header as the build reads it.
version_part() {  # MAJOR|MINOR|PATCH
    sed -n -E "s/^#define TILDRA_VERSION_$1 ([0-9]+)$/\1/p" "$source_dir/lib/include/tildra/tildra.h"
}
major=$(version_part MAJOR)
version=$major.$(version_part MINOR).$(version_part PATCH)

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
    listed=$(cd "$work/deb" && ls -- *.deb | sort | tr '\n' ' ')
    arch=$(dpkg-deb -f "$work/deb/${package}_${version}_"*.deb Architecture 2> /dev/null)
    wanted="libtildra-dev_${version}_$arch.deb libtildra${major}_${version}_$arch.deb ${package}_${version}_$arch.deb "
    [ "$listed" = "$wanted" ] || { fail "cpack made \"$listed\", not \"$wanted\""; finish; }

    # Each package: name, component, section, and the names in Depends
    # (dpkg-shlibdeps gives the versions). The programs link the library and
    # the C++ runtime in, so their package needs only the C library.
    declare -A component=([libtildra$major]=library [libtildra-dev]=development [$package]=programs)
    declare -A section=([libtildra$major]=libs [libtildra-dev]=libdevel [$package]=utils)
    declare -A depends=([libtildra$major]="libc6 libgcc-s1 libstdc++6 " [libtildra-dev]="libtildra$major "
                        [$package]="libc6 ")
    for name in "libtildra$major" libtildra-dev "$package"; do
        deb=$work/deb/${name}_${version}_$arch.deb
        dpkg-deb --info "$deb" > "$work/log" 2>&1 || { cat "$work/log"; fail "dpkg-deb cannot read $name"; continue; }
        for field in Package Version Section; do
            case $field in
            Package) want=$name ;;
            Version) want=$version ;;
            Section) want=${section[$name]} ;;
            esac
            got=$(dpkg-deb -f "$deb" "$field")
            [ "$got" = "$want" ] || fail "$name has $field \"$got\", not \"$want\""
        done
        got=$(dpkg-deb -f "$deb" Depends)
        echo "$name Depends: $got"
        names=$(echo "$got" | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort | tr '\n' ' ')
        [ "$names" = "${depends[$name]}" ] || fail "$name depends on \"$got\""

        # What dpkg would install, as the package lists it: only files under
        # /usr, all owned by root, the programs executable by everyone and
        # every other file readable by everyone.
        expected=$(component_files "${component[$name]}" .gz | sed 's|^|./usr/|' | sort)
        dpkg-deb -c "$deb" > "$work/contents" || { fail "dpkg-deb -c cannot list $name"; continue; }
        listed=$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort)
        [ "$listed" = "$expected" ] || fail "$name holds:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
        owners=$(awk '$2 != "root/root" { print $6 " " $2 }' "$work/contents")
        [ -z "$owners" ] || fail "entries of $name not owned by root:"$'\n'"$owners"
        modes=$(awk '$1 ~ /^-/ { mode = $6 ~ /^\.\/usr\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--"
                                 if ($1 != mode) print $6 " " $1 }' "$work/contents")
        [ -z "$modes" ] || fail "files of $name with the wrong mode:"$'\n'"$modes"

        dpkg-deb -x "$deb" "$work/root" > "$work/log" 2>&1 || { cat "$work/log"; fail "dpkg-deb -x $name failed"; }
        dpkg-deb -e "$deb" "$work/control-$name" > "$work/log" 2>&1 ||
            { cat "$work/log"; fail "dpkg-deb -e $name failed"; }
    done
    [ "$(dpkg-deb -f "$work/deb/libtildra-dev_${version}_$arch.deb" Depends)" = "libtildra$major (= $version)" ] ||
        fail "libtildra-dev does not depend on libtildra$major of its own version"

    # The shared library's package tells dpkg-shlibdeps which package a
    # program linked against it needs, and runs ldconfig.
    control=$work/control-libtildra$major
    shlibs=$(cat "$control/shlibs" 2> /dev/null)
    [ "$shlibs" = "libtildra $major libtildra$major (>= $version)" ] ||
        fail "the shlibs file of libtildra$major reads \"$shlibs\""
    for script in postinst postrm; do
        grep -q '^[[:space:]]*ldconfig$' "$control/$script" 2> /dev/null ||
            fail "libtildra$major has no $script that runs ldconfig"
    done
    for program in "${programs[@]}"; do
        if readelf -d "$work/root/usr/bin/$program" | grep -q 'Shared library: \[libtildra'; then
            fail "$program needs the shared library, and its package does not depend on libtildra$major"
        fi
    done

    # The three packages unpacked together are what an install gives.
    unpacked=$(cd "$work/root" && find . -type f -o -type l | sort)
    expected=$(expected_files .gz | sed 's|^|./usr/|' | sort)
    [ "$unpacked" = "$expected" ] || fail "the packages unpack:"$'\n'"$unpacked"$'\n'"instead of:"$'\n'"$expected"
    check_prefix "$work/root/usr" .gz

    # A program builds against libtildra-dev and runs with libtildra1 as
    # unpacked, through CMake and through pkg-config.
    bash "$source_dir/tests/shell/consumer_test.sh" --prefix "$work/root/usr" "$build_dir" "$version" > "$work/log" 2>&1
    case $? in
    0) ;;
    77) grep '^SKIP' "$work/log" ;;
    *) cat "$work/log"; fail "the consumer cannot be built against the unpacked packages" ;;
    esac
    ;;
*)
    echo "unknown mode $mode"
    exit 1
    ;;
esac
finish
