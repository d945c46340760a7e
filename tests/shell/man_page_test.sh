#!/bin/bash
# Checks a manual page against the program it describes: the page renders
# without any warning, and every text the program writes - each message, the
# usage text, the run report, the signature of its files - appears in it.
#
# usage: man_page_test.sh PROGRAM PAGE [--check-out-of-memory]
# Exit status 0 when all checks pass, 1 when one fails, 77 when a tool the
# checks need is not installed.

set -u
program=$(realpath "$1")
page=$(realpath "$2")
check_out_of_memory=${3:-}
name=$(basename "$program")

for tool in groff iconv; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

source "$(dirname "${BASH_SOURCE[0]}")/man_page_lib.sh"

# --- The page renders cleanly -------------------------------------------------

check_renders_cleanly "$page"
# mandoc is stricter (style included) but not on every machine.
if command -v mandoc >/dev/null; then
    warnings=$(mandoc -T lint -W all "$page" 2>&1)
    [ -z "$warnings" ] || fail "mandoc -T lint warns about $page:"$'\n'"$warnings"
fi

# The page as plain text on one line, runs of white space made single spaces.
rendered=$(groff -k -Tutf8 -man -rLL=1000n -P-c -P-b -P-o -P-u "$page" 2>/dev/null | tr -s ' \t\n' '   ')

squeeze() { tr -s ' \t\n' '   ' | sed -e 's/^ //' -e 's/ $//'; }

expect_in_page() {  # TEXT WHAT
    if [[ "$rendered" != *"$1"* ]]; then
        fail "the page lacks $2: \"$1\""
    fi
}

# --- Running the program ------------------------------------------------------

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'a page of text, a page of text, a page of text\n' > in

out_text="" err_text="" status=0
run() {  # ARGS... : runs the program, keeps its streams (Shift_JIS made UTF-8)
    "$program" "$@" > "$work/.out" 2> "$work/.err"
    status=$?
    out_text=$(iconv -f SHIFT_JIS -t UTF-8 < "$work/.out")
    err_text=$(iconv -f SHIFT_JIS -t UTF-8 < "$work/.err" | squeeze)
}

# Each error must end the run with exit status 1 and a message from the page.
# File names are "file", so a message reads exactly as the page writes it.
expect_error() {  # WHAT ARGS...
    local what=$1
    shift
    run "$@"
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
    if [ -z "$err_text" ]; then
        fail "$what: no message on standard error"
    else
        expect_in_page "$err_text" "the message for $what"
    fi
}

expect_error "no arguments"
expect_error "an invalid option" -x in out
expect_error "both -d and -e" -d -e in out
expect_error "neither -d nor -e" in out
expect_error "no input name" -e
expect_error "no output name" -e file
expect_error "a missing input" -e file out
mkdir file
expect_error "an output that cannot be opened" -e in file
expect_error "an input that cannot be read" -e file out
rmdir file
cp in file
expect_error "an output that is the input" -e file file
expect_error "a file of another kind" -d file out
if [ -w /dev/full ]; then
    rm file
    ln -s /dev/full file
    expect_error "an output that cannot be written" -e in file
    rm file
fi
"$program" -e in packed > /dev/null || fail "compressing a file failed"
head -c -1 packed > file
expect_error "a cut-off file" -d file out

if [ "$check_out_of_memory" = "--check-out-of-memory" ]; then
    # Enough address space to start, too little for the context store
    # (see out_of_memory_test.sh).
    out_text=$( (ulimit -v 6000; "$program" -e in out) 2>&1)
    status=$?
    [ "$status" -eq 1 ] || fail "out of memory: exit status $status, not 1"
    expect_in_page "$(printf '%s' "$out_text" | squeeze)" "the out-of-memory message"
fi

# The invalid-option message is followed by the usage text.
run -x in out
[ -n "$out_text" ] || fail "an invalid option shows no usage text"

# The usage text, line by line.
run '-?'
[ "$status" -eq 1 ] || fail "-? ends with exit status $status, not 1"
[ -z "$err_text" ] || fail "-? writes to standard error: $err_text"
[ -n "$out_text" ] || fail "-? writes no usage text"
while IFS= read -r line; do
    line=$(printf '%s' "$line" | squeeze)
    [ -z "$line" ] || expect_in_page "$line" "a line of the usage text"
done <<< "$out_text"

# A successful run: nothing but the run report, whose numbers the page names.
for mode in -e -d; do
    if [ "$mode" = -e ]; then run -e in packed; else run -d packed restored; fi
    [ "$status" -eq 0 ] || fail "$mode: exit status $status, not 0"
    [ -z "$err_text" ] || fail "$mode writes to standard error: $err_text"
    if [ -z "$out_text" ]; then
        expect_in_page "A successful run of $name writes nothing." "that a successful run is silent"
    else
        report=$(printf '%s' "$out_text" |
            sed -E -e 's/^time is -?[0-9]+, cell count [0-9]+/time is ms, cell count cells/' \
                   -e 's/\. reinitialize count [0-9]+$/. reinitialize count recycled/')
        expect_in_page "$report" "the run report"
        # A longer report that merely begins like this one does not count.
        [[ "$rendered" != *"$report."* ]] || fail "the page shows a longer run report than \"$report\""
        expect_in_page "A successful run of $name writes only the run report." "that only the report is written"
    fi
done
cmp -s in restored || fail "the restored file differs from the original"

# The signature of the program's files, as text and in hexadecimal.
signature=$(head -c 4 packed)
hex=$(head -c 4 packed | od -An -tx1 | tr 'a-f' 'A-F' | squeeze)
expect_in_page "begins with the four ASCII bytes $signature ($hex), its signature" "the signature"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of $page against $name failed"
    exit 1
fi
echo "$page describes $name: all checks passed"
