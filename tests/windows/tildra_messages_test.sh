#!/usr/bin/env bash
# tildra_messages_test.sh LAUNCHER TILDRA_EXE CORPUS_DIR: tildra.exe's
# messages under Wine. With the Japanese code page 932 (and a Japanese
# locale) they are the catalog's, compiled into the program, written in
# Shift_JIS into a pipe, file names included, and the columns of -l line up
# by the width of the words; with code page 1252 they are English. And the
# wildcards that Windows' shells leave to the program.
set -u
launcher=$1
tildra=$2
corpus=$3
source "$(dirname "${BASH_SOURCE[0]}")/../shell/check_lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Runs tildra.exe in code page PAGE; its standard output and error, turned
# from that code page into UTF-8, go to out and err.
run() {  # PAGE ARGS...
    local page=$1
    shift
    TILDRA_WINDOWS_CODE_PAGE=$page "$launcher" "$tildra" "$@" > raw_out 2> raw_err
    status=$?
    local charset=CP1252
    [ "$page" = 932 ] && charset=SHIFT_JIS
    iconv -f "$charset" -t UTF-8 raw_out > out || fail "standard output is not $charset: $(od -c raw_out | head -3)"
    iconv -f "$charset" -t UTF-8 raw_err > err || fail "standard error is not $charset: $(od -c raw_err | head -3)"
}

expect() {  # WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
}

# The messages are those of a qor_b file, named as the classic stream is.
cp "$corpus/xargs.1" a
echo x > a.qorb
run 932 --format=qor_b a
expect "status of an existing output" 1 "$status"
expect "existing output, code page 932" \
    "tildra: a.qorb: すでに存在します。上書きしません（上書きするには -f を指定してください）" "$(cat err)"
run 1252 --format=qor_b a
expect "existing output, code page 1252" \
    "tildra: a.qorb: already exists; not overwritten (use -f to overwrite it)" "$(cat err)"

run 932 --help
expect "help, code page 932" "使い方: tildra [オプション]... [ファイル]..." "$(head -1 out)"
run 1252 --help
expect "help, code page 1252" "Usage: tildra [OPTION]... [FILE]..." "$(head -1 out)"

rm a.qorb
run 932 --format=qor_b -o j.qorb a
expect "status of compressing" 0 "$status"
run 932 -lv j.qorb
size=$(stat -c %s j.qorb)
ratio=$(awk -v a="$size" 'BEGIN { printf "%.3f", a / 4227 }')
expect "listing header, code page 932" "   本数 形式         圧縮後           元   比率  検査         名前" "$(head -1 out)"
expect "listing row, code page 932" \
    "$(printf '      1 qor_b  %12s         4227  %s  XXH3 正常    j.qorb' "$size" "$ratio")" "$(tail -1 out)"

# A Japanese name, as Windows gives it, in a Japanese message.
mkdir 日本
cp a 日本/ファイル.txt
run 932 -v --format=qor_b 日本/ファイル.txt
expect "status of compressing a Japanese name" 0 "$status"
[ -f 日本/ファイル.txt.qorb ] || fail "no 日本/ファイル.txt.qorb"
run 932 -t -v 日本/ファイル.txt.qorb
expect "testing a Japanese name, code page 932" "tildra: 日本/ファイル.txt.qorb: 正常（qor_b、検査に合格しました）" "$(cat err)"

# Windows' shells pass wildcards on: tildra.exe expands them, in Japanese
# names too; one that matches nothing stays a name.
run 932 -t -v '日本/*.qorb' 'j.*'
expect "testing names of wildcards" \
    "tildra: 日本/ファイル.txt.qorb: 正常（qor_b、検査に合格しました）
tildra: j.qorb: 正常（qor_b、検査に合格しました）" "$(cat err)"
run 1252 -t 'none*.qorb'
expect "a wildcard of no file" "tildra: none*.qorb: cannot open: No such file or directory" "$(cat err)"
finish
