#!/usr/bin/env bash
# zip_test.sh BUILD_DIR CC LAUNCHER VERSION: the Windows zip as a user gets
# it. It is made into a scratch folder with the build's own CPack settings;
# it must hold exactly the files listed below; and tests/library/consumer/main.c,
# built with the MinGW C compiler against the unpacked zip alone, runs under
# Wine once through libtildra.dll (its import library) and once linked with
# the static library.
set -u
build_dir=$1
cc=$2
launcher=$3
version=$4
source "$(dirname "${BASH_SOURCE[0]}")/../shell/check_lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

if ! (cd "$build_dir" && cpack -G ZIP -B "$work/package") > "$work/log" 2>&1; then
    cat "$work/log"
    fail "cpack -G ZIP failed"
    finish
fi
zip=$work/package/tildra-$version-win64.zip
[ -f "$zip" ] || { ls "$work/package"; fail "no tildra-$version-win64.zip"; finish; }

top=tildra-$version-win64
expected="$top/LICENSE
$top/docs/README.md
$top/docs/api.md
$top/docs/classic.md
$top/docs/format.md
$top/docs/qor_a.1
$top/docs/qor_b.1
$top/docs/tildra.1
$top/docs/windows.md
$top/docs/zarn.1
$top/include/tildra/tildra.h
$top/lib/libtildra.a
$top/lib/libtildra.dll.a
$top/libtildra.dll
$top/qor_a.exe
$top/qor_b.exe
$top/tildra.exe
$top/zarn.exe"
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
if [ "$listed" != "$expected" ]; then
    fail "the zip holds other files than expected:"
    diff <(echo "$expected") <(echo "$listed")
fi

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || { fail "the zip does not unpack"; finish; }
root=$work/unpacked/$top
cmp -s "$root/include/tildra/tildra.h" "$source_dir/lib/include/tildra/tildra.h" || fail "the zip's header is not the source's"

# Runs a consumer under Wine; its output is shown when it fails.
run() {  # WHAT PROGRAM
    if ! "$launcher" "$2" > "$work/out" 2>&1; then
        cat "$work/out"
        fail "the consumer built $1 fails"
    elif ! grep -q "^library $version: three formats" "$work/out"; then
        cat "$work/out"
        fail "the consumer built $1 does not report library $version"
    fi
}

imports() {  # PROGRAM: the DLLs it loads, one a line, in lower case
    "${cc%gcc*}objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort
}

c_flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror "-DEXPECTED_VERSION=\"$version\"" -I"$root/include")
# Beside libtildra.dll, where Windows finds it.
if "$cc" "${c_flags[@]}" -DTILDRA_SHARED_LIBRARY "$source_dir/tests/library/consumer/main.c" -L"$root/lib" -ltildra.dll \
        -static-libgcc -o "$root/consumer_dll.exe" > "$work/log" 2>&1; then
    run "against libtildra.dll" "$root/consumer_dll.exe"
    imports "$root/consumer_dll.exe" | grep -qx libtildra.dll ||
        fail "the consumer built against the import library does not load libtildra.dll"
else
    cat "$work/log"
    fail "the consumer cannot be built against lib/libtildra.dll.a"
fi
# The static library is C++ inside: a C program links the C++ runtime too.
mkdir "$work/static"
if "$cc" "${c_flags[@]}" "$source_dir/tests/library/consumer/main.c" "$root/lib/libtildra.a" -static -lstdc++ \
        -o "$work/static/consumer_static.exe" > "$work/log" 2>&1; then
    run "with libtildra.a" "$work/static/consumer_static.exe"
    ! imports "$work/static/consumer_static.exe" | grep -q libtildra ||
        fail "the consumer built with libtildra.a loads the DLL"
else
    cat "$work/log"
    fail "the consumer cannot be built with lib/libtildra.a"
fi
finish
