# Shared by the manual page tests: the check that a page renders without a
# warning from groff or man.

source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

check_renders_cleanly() {  # PAGE
    local warnings
    warnings=$(groff -ww -b -k -Tutf8 -man -z "$1" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $1:"$'\n'"$warnings"
    if command -v man >/dev/null; then
        warnings=$(man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man -l warns about $1:"$'\n'"$warnings"
    fi
}
