# Shared by the manual page tests: a failure count, and the check that a page
# renders without a warning from groff or man.

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check_renders_cleanly() {  # PAGE
    local warnings
    warnings=$(groff -ww -b -k -Tutf8 -man -z "$1" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $1:"$'\n'"$warnings"
    if command -v man >/dev/null; then
        warnings=$(man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man -l warns about $1:"$'\n'"$warnings"
    fi
}
