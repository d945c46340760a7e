#!/bin/bash
# Checks man/tildra.1 against the built tildra: the page renders without any
# warning, every option that `tildra --help` lists is described in it, and
# the magic number of the check is the one tildra writes.
#
# usage: tildra_man_page_test.sh TILDRA PAGE
# Exit status 0 when all checks pass, 1 when one fails, 77 when groff is
# not installed.

set -u
program=$(realpath "$1")
page=$(realpath "$2")
command -v groff >/dev/null || { echo "SKIP: groff is not installed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/man_page_lib.sh"

check_renders_cleanly "$page"
rendered=$(groff -k -Tutf8 -man -rLL=1000n -P-c -P-b -P-o -P-u "$page" 2>/dev/null | tr -s ' \t\n' '   ')

help=$(LC_ALL=C LANGUAGE= "$program" --help)
[ -n "$help" ] || fail "tildra --help printed nothing"
options=$(printf '%s\n' "$help" | grep -oE '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' | tr -d ' ,' | sort -u)
[ "$(printf '%s\n' "$options" | wc -l)" -ge 17 ] || fail "fewer options than expected in --help: $options"
for option in $options; do
    [[ "$rendered" == *"$option"* ]] || fail "the page does not describe $option"
done

# The magic number as text and in hexadecimal, read off a file tildra wrote.
magic=$(printf 'x' | "$program" --format=qor_b -c | tail -c 28 | head -c 4)
hex=$(printf '%s' "$magic" | od -An -tx1 | tr 'a-f' 'A-F' | tr -s ' ' ' ' | sed 's/^ //')
[[ "$rendered" == *"$magic ($hex)"* ]] || fail "the page does not give the magic number $magic ($hex)"
# And the frame's, which tildra writes by default.
frame_hex=$(printf 'x' | "$program" -c | head -c 4 | od -An -tx1 | tr 'a-f' 'A-F' | tr -s ' ' ' ' | sed 's/^ //')
[[ "$rendered" == *"xD7TDR ($frame_hex)"* ]] || fail "the page does not give the frame's magic number ($frame_hex)"
# The levels the page lists are those tildra writes: each level's coding and
# block size, read back from the listing of a frame of 3 MB.
input=$(mktemp)
trap 'rm -f "$input" "$input".tdr' EXIT
head -c 3000000 /dev/zero | tr '\0' 'a' > "$input"
for level in 1 2 3 4 5 6 7 8 9; do
    line=$(printf '%s\n' "$rendered" | grep -oE "\-$level (zarn|qor_a|auto) +[0-9]+ (KiB|MiB)" | head -n 1)
    [ -n "$line" ] || { fail "the page lists no coding and block size for -$level"; continue; }
    read -r _ coding size unit <<<"$line"
    if [ "$unit" = KiB ]; then bytes=$((size * 1024)); else bytes=$((size * 1048576)); fi
    "$program" -f -$level -o "$input".tdr "$input" || fail "tildra -$level failed"
    first=$("$program" -lv "$input".tdr | awk '$1 == "0" && $2 == "0" { print $6, $7 }')
    expected_size=$((bytes < 3000000 ? bytes : 3000000))
    [ "$coding" = auto ] && coding=qor_b
    [ "$first" = "$expected_size $coding" ] || fail "-$level writes a first block of '$first', not '$expected_size $coding' as the page says"
done

# The exit statuses --help names, each under EXIT STATUS in the page.
[[ "$help" == *"0 on success, 1 after an error, 2 after warnings only"* ]] ||
    fail "--help names other exit statuses"
[[ "$rendered" =~ "EXIT STATUS 0 Every file was done. 1 An error".*" 2 Warnings only" ]] ||
    fail "the page does not describe the exit statuses 0, 1 and 2"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of $page failed"
    exit 1
fi
echo "$page describes tildra: all checks passed"
