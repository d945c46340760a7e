#!/bin/bash
# Compiles and runs the examples of docs/api.md, and checks that the page
# describes every function of the public header.
#
# An example is the ```c block after a line "<!-- example: NAME -->"; the
# ```text block after the next "<!-- output -->" line, when there is one, is
# what it must print. Each is compiled as C11 with warnings as errors against
# the header and the static library, run, and must end with status 0.
#
# usage: api_examples_test.sh API_MD HEADER STATIC_LIBRARY CC [FLAG...]
#   FLAG   compiler and linker flags: the libraries the static library needs
#          (pkg-config's Libs.private), a sanitizer build's -fsanitize flags
# A cross build names its emulator in TILDRA_EMULATOR (words split at spaces),
# which then runs the examples.
# Exit status 0 when all checks pass, 1 when one fails.

set -u
doc=$1
header=$2
library=$3
cc=$4
shift 4
flags=("$@")
read -ra emulator <<< "${TILDRA_EMULATOR:-}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Writes NAME.c and, when the page shows it, NAME.out into the work folder;
# prints the names in order.
awk -v dir="$work" '
    /^<!-- example: [A-Za-z0-9_-]+ -->$/ { name = $3; want = "c"; next }
    /^<!-- output -->$/ && name != "" { want = "text"; next }
    want != "" && !inside && $0 == "```" want {
        inside = 1
        file = dir "/" name (want == "c" ? ".c" : ".out")
        printf "" > file
        if (want == "c") print name
        next
    }
    inside && /^```$/ { inside = 0; want = ""; close(file); next }
    inside { print > file }
' "$doc" > "$work/names"
mapfile -t names < "$work/names"
[ "${#names[@]}" -gt 0 ] || fail "no examples in $doc"

include_dir=$(dirname "$(dirname "$header")")
for name in "${names[@]}"; do
    source=$work/$name.c
    if ! "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$include_dir" "$source" "$library" "${flags[@]}" \
            -o "$work/$name" > "$work/log" 2>&1; then
        cat "$work/log"
        fail "the example \"$name\" does not compile"
        continue
    fi
    (cd "$work" && "${emulator[@]}" "./$name") > "$work/$name.stdout" 2> "$work/$name.stderr"
    status=$?
    [ "$status" -eq 0 ] || { cat "$work/$name.stderr"; fail "the example \"$name\" ends with status $status"; }
    if [ -f "$work/$name.out" ]; then
        diff "$work/$name.out" "$work/$name.stdout" > "$work/diff" ||
            fail "the example \"$name\" prints other text than the page shows:"$'\n'"$(cat "$work/diff")"
    fi
    echo "example $name: status $status"
done

# Every function the header declares has its place on the page.
while read -r function; do
    grep -q "\`[^\`]* $function(" "$doc" || fail "$doc does not describe $function"
done < <(sed -n -E 's/^TILDRA_API .*[ *](tildra_[a-z0-9_]+)\(.*/\1/p' "$header")

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
