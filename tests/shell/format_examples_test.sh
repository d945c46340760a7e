#!/bin/bash
# Checks the worked examples of docs/format.md against the built programs:
# every row of its table of tiny inputs gives, for each program, the coded
# stream (the bytes after the signature) and the run report's counters.
#
# usage: format_examples_test.sh FORMAT_MD ZARN QOR_A QOR_B
# A program given as "-" (not built) is left out.

set -u
doc=$1
declare -A binary=([zarn]=$2 [qor_a]=$3 [qor_b]=$4)
columns=(zarn qor_a qor_b)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
rows=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Writes the input a row's first cell names: "empty", hexadecimal bytes,
# "61 ×2000" (a byte repeated), or `text` followed by hexadecimal bytes.
make_input() {  # CELL FILE
    local cell=$1 file=$2
    : > "$file"
    if [ "$cell" = empty ]; then
        return 0
    fi
    if [[ "$cell" =~ ^([0-9A-F]{2})\ ×([0-9]+)$ ]]; then
        local i
        for ((i = 0; i < BASH_REMATCH[2]; i++)); do printf "\\x${BASH_REMATCH[1]}"; done > "$file"
        return 0
    fi
    local rest=$cell
    if [[ "$rest" =~ ^\`([^\`]*)\`\ ?(.*)$ ]]; then
        printf '%s' "${BASH_REMATCH[1]}" > "$file"
        rest=${BASH_REMATCH[2]}
    fi
    local byte
    for byte in $rest; do
        [[ "$byte" =~ ^[0-9A-F]{2}$ ]] || return 1
        printf "\\x$byte" >> "$file"
    done
}

while IFS='|' read -r _ input_cell rest; do
    input_cell=$(echo "$input_cell" | sed 's/^ *//; s/ *$//')
    make_input "$input_cell" "$work/in" || { fail "cannot read the input \"$input_cell\""; continue; }
    rows=$((rows + 1))
    IFS='|' read -r -a cells <<< "$rest"
    for index in 0 1 2; do
        program=${columns[$index]}
        exe=${binary[$program]}
        [ "$exe" != - ] || continue
        cell=$(echo "${cells[$index]}" | sed 's/^ *//; s/ *$//')
        # "BYTES" or "BYTES (COUNTERS)"; a cell without bytes is described elsewhere.
        expected_bytes=$(echo "$cell" | sed -E 's/ *\(.*\)$//')
        counters=$(echo "$cell" | sed -nE 's/.*\((.*)\)$/\1/p')
        [[ "$expected_bytes" =~ ^([0-9A-F]{2}( |$))+$ ]] || continue

        "$exe" -e "$work/in" "$work/packed" > "$work/report" 2>&1 || { fail "$program -e failed on $input_cell"; continue; }
        got=$(tail -c +5 "$work/packed" | od -An -v -tx1 | tr 'a-f' 'A-F' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
        [ "$got" = "$expected_bytes" ] || fail "$program on $input_cell writes $got, the document says $expected_bytes"
        if [ -n "$counters" ]; then
            report=$(sed -nE 's/^time is -?[0-9]+, cell count ([0-9]+)(\. reinitialize count ([0-9]+))?$/\1 \3/p' "$work/report")
            report=$(echo "$report" | sed 's/ *$//; s/ /, /')
            [ "$report" = "$counters" ] || fail "$program on $input_cell reports \"$(cat "$work/report")\", the document says ($counters)"
        fi
        "$exe" -d "$work/packed" "$work/restored" > /dev/null 2>&1 || fail "$program -d failed on $input_cell"
        cmp -s "$work/in" "$work/restored" || fail "$program does not restore $input_cell"
    done
done < <(sed -n '/^## 8\. Worked examples/,/^## 9\./p' "$doc" | grep -E '^\| ' | grep -vE '^\| (Input|---)')

# The zarn stream for 2,000 bytes 61, written out below the table.
if [ "${binary[zarn]}" != - ]; then
    expected_bytes=$(tr '\n' ' ' < "$doc" | sed -nE 's/.*`zarn` on 2,000 bytes 61: (([0-9A-F]{2} )+)\(.*/\1/p' | sed 's/ $//')
    if [ -z "$expected_bytes" ]; then
        fail "the zarn stream for 2,000 bytes 61 is missing from $doc"
    else
        make_input "61 ×2000" "$work/in"
        "${binary[zarn]}" -e "$work/in" "$work/packed"
        got=$(tail -c +5 "$work/packed" | od -An -v -tx1 | tr 'a-f' 'A-F' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
        [ "$got" = "$expected_bytes" ] || fail "zarn on 2,000 bytes 61 writes $got, the document says $expected_bytes"
    fi
fi

[ "$rows" -ge 5 ] || fail "found only $rows example rows in $doc"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the examples in $doc failed"
    exit 1
fi
echo "$rows example rows of $doc agree with the programs"
