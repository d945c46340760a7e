#!/usr/bin/env bash
# Builds the three programs and compresses and restores one sample file with
# each, printing the sizes and checking that the bytes come back.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
sample="${1:-$top/../shared/corpus/alice29.txt}"
cmake --workflow --preset release >/dev/null
bin="$top/build/release"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%-6s %12s %12s  %s\n' program original compressed restored
for program in zarn qor_a qor_b; do
    "$bin/$program" -e "$sample" "$work/packed.$program" >/dev/null
    "$bin/$program" -d "$work/packed.$program" "$work/restored.$program" >/dev/null
    if cmp -s "$sample" "$work/restored.$program"; then verdict="identical"; else verdict="DIFFERENT"; fi
    printf '%-6s %12d %12d  %s\n' "$program" "$(stat -c %s "$sample")" "$(stat -c %s "$work/packed.$program")" "$verdict"
    [ "$verdict" = identical ]
done
