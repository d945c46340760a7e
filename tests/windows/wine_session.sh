#!/usr/bin/env bash
# wine_session start|stop: brackets a whole test run with one Wine server,
# so that each program run does not start and stop a server of its own.
# Start also makes the prefix and the Japanese locale when they are missing.
#
# The server and the services Wine starts outlive this script: they get none
# of its standard streams (the test driver would wait for them to close) and
# write to a log beside the prefix instead.
set -euo pipefail
. "$(dirname "$0")/wine_env.sh"
log="$WINEPREFIX.log"
case "${1:-}" in
    start)
        mkdir -p "$WINEPREFIX"
        "$tildra_wineserver" -k </dev/null >>"$log" 2>&1 || true
        "$tildra_wineserver" -p </dev/null >>"$log" 2>&1
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            echo "making the Wine prefix $WINEPREFIX"
            env "${tildra_locale[@]}" "$tildra_wine" wineboot --init </dev/null >>"$log" 2>&1
        fi
        if [ ! -f "$tildra_locales/ja_JP.UTF-8/LC_CTYPE" ]; then
            mkdir -p "$tildra_locales"
            localedef -i ja_JP -f UTF-8 "$tildra_locales/ja_JP.UTF-8"
        fi
        env "${tildra_locale[@]}" "$tildra_wine" cmd /c exit 0 </dev/null >>"$log" 2>&1
        echo "Wine server running for $WINEPREFIX"
        ;;
    stop)
        "$tildra_wineserver" -k </dev/null >>"$log" 2>&1 || true
        echo "Wine server stopped"
        ;;
    *)
        echo "usage: wine_session start|stop" >&2
        exit 2
        ;;
esac
