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
magic=$(printf 'x' | "$program" -c | tail -c 28 | head -c 4)
hex=$(printf '%s' "$magic" | od -An -tx1 | tr 'a-f' 'A-F' | tr -s ' ' ' ' | sed 's/^ //')
[[ "$rendered" == *"$magic ($hex)"* ]] || fail "the page does not give the magic number $magic ($hex)"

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
