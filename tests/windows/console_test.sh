#!/usr/bin/env bash
# console_test.sh LAUNCHER TILDRA_EXE CORPUS_DIR: tildra.exe on a console.
# Wine gives a program a console when it starts on a terminal: `script`
# makes one (a pseudo-terminal) and shows what the console shows, as UTF-8.
# In code page 932 and in a UTF-8 console (chcp 65001) alike, the Japanese
# messages show as they are, on standard output and on standard error, and
# compressed data are not written to the console.
set -u
launcher=$1
tildra=$2
corpus=$3
source "$(dirname "${BASH_SOURCE[0]}")/../shell/check_lib.sh"
command -v script > /dev/null || skip "no script (util-linux) to give Wine a terminal"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$tildra" tildra.exe
cp "$corpus/xargs.1" a
echo x > a.qorb

# What the console shows for `cmd /c COMMAND` in a Japanese Windows, its
# lines without the terminal's escape sequences and carriage returns.
console() {  # COMMAND
    TILDRA_WINDOWS_CODE_PAGE=932 timeout 120 script -qec "'$launcher' cmd /c '$1'" /dev/null < /dev/null > raw
    status=$?
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' raw > shown
}

expect_line() {  # WHAT LINE
    grep -qxF "$2" shown || fail "$1: the console does not show \"$2\"; it shows: $(head -5 shown)"
}

for page in 932 65001; do
    console "chcp $page > nul & tildra.exe --help"
    expect_line "help in code page $page" "使い方: tildra [オプション]... [ファイル]..."
    console "chcp $page > nul & tildra.exe --format=qor_b a"
    expect_line "standard error in code page $page" \
        "tildra: a.qorb: すでに存在します。上書きしません（上書きするには -f を指定してください）"
    console "chcp $page > nul & tildra.exe --format=qor_b -c a"
    expect_line "compressed data for the console, code page $page" \
        "tildra: 標準出力: 圧縮データは端末に書き込みません（標準出力をリダイレクトするか、-o でファイルを指定してください）"
    grep -q QORB shown && fail "code page $page: compressed data were written to the console"
done
finish
