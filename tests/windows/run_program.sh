#!/usr/bin/env bash
# run_windows_program PROGRAM.exe ARGS...: one run of a Windows program
# under the test build's Wine, with its standard streams and exit status.
. "$(dirname "$0")/wine_env.sh"
exec env "${tildra_locale[@]}" "$tildra_wine" "$@"
