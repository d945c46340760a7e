#!/bin/bash
# Checks each catalog in po/ against the messages of the tildra command's
# sources: every message the program can print is translated, and the
# catalog holds no message the program no longer has.
#
# usage: tildra_catalog_test.sh SOURCE_DIR
# Exit status 0 when every catalog matches, 1 when one does not, 77 when
# gettext's tools are not installed.

set -u
source_dir=$1
for tool in xgettext msgcmp; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xgettext --keyword=tr --language=C++ --from-code=UTF-8 -o "$work/tildra.pot" "$source_dir"/programs/tildra/*.cpp ||
    { echo "FAIL: xgettext cannot read the sources"; exit 1; }
[ -s "$work/tildra.pot" ] || { echo "FAIL: xgettext found no messages"; exit 1; }

failures=0
for catalog in "$source_dir"/po/*.po; do
    msgcmp "$catalog" "$work/tildra.pot" || { echo "FAIL: $catalog lacks messages"; failures=$((failures + 1)); }
    msgcmp --use-untranslated "$work/tildra.pot" "$catalog" ||
        { echo "FAIL: $catalog holds messages the sources no longer have"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "the catalogs translate every message of tildra"
