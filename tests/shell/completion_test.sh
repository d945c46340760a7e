#!/bin/bash
# Completes command lines with completions/tildra in a bare bash (no startup
# files, no bash-completion package, extglob off, as in a user's own shell
# setup) and compares the words offered with the expected ones.
#
# usage: completion_test.sh COMPLETION
# Exit status 0 when all checks pass, 1 when one fails.

set -u
completion=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch notes.txt notes.txt.qorb old.zarn mid.qora frame.tdr
mkdir logs

# The words offered for the command line WORDS (its last word is the one
# completed), sorted, one line each.
complete_words() {
    bash --norc --noprofile -c '
        shopt -u extglob
        source "$1" || exit 1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$(complete -p "$1" | sed -E "s/.*-F ([^ ]+) .*/\1/")"
        printf "%s\n" "${COMPREPLY[@]}"
    ' completion "$completion" "$@" | sort
}

# A line of words, |, and the words expected.
cases=(
    "tildra -d ''|frame.tdr logs mid.qora notes.txt.qorb old.zarn"
    "tildra -dc ''|frame.tdr logs mid.qora notes.txt.qorb old.zarn"
    "tildra --list n|notes.txt.qorb"
    "tildra n|notes.txt notes.txt.qorb"
    "tildra --form|--format="
    "tildra --format=q|qor_a qor_b qora qorb"
    "tildra --format q|qor_a qor_b qora qorb"
    "tildra --format=|auto frame qor_a qor_b qora qorb zarn"
    "tildra --bl|--block-size="
    "tildra --block-size=1|16M 1M"
    "tildra --block-size 6|64K 64M"
    "tildra --b|--best --block-size="
    "tildra -9 n|notes.txt notes.txt.qorb"
    "tildra -9 -d f|frame.tdr"
    "tildra --decom|--decompress"
    "untildra ''|frame.tdr logs mid.qora notes.txt.qorb old.zarn"
    "tildracat n|notes.txt.qorb"
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    eval "words=($line)"
    got=$(complete_words "${words[@]}" | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$expected" ] || fail "$line: offered '$got', expected '$expected'"
done
finish
