#!/usr/bin/env bash
# binaries_test.sh OBJDUMP HEADER FILE...: each Windows program or DLL loads
# only DLLs that Windows itself ships; each program carries a manifest that
# declares long paths and leaves the code page to the system; a DLL exports
# exactly the functions that HEADER declares.
set -euo pipefail
objdump=$1
header=$2
shift 2
declared=$(grep -o 'TILDRA_API [^(]*(' "$header" | sed -n "s/.*[ *]\(tildra_[a-z0-9_]*\)($/\1/p" | sort -u)
status=0
for file in "$@"; do
    name=$(basename "$file")
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    if [ -z "$imports" ]; then
        echo "FAIL $name: no imports found"
        status=1
    fi
    for dll in $imports; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | ntdll.dll) ;;
            *)
                echo "FAIL $name imports $dll, which Windows does not ship"
                status=1
                ;;
        esac
    done
    echo "$name imports: $(echo $imports)"
    if [[ "$name" == *.dll ]]; then
        exported=$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort -u)
        if [ -z "$declared" ] || [ "$exported" != "$declared" ]; then
            echo "FAIL $name exports other functions than the header declares:"
            diff <(echo "$declared") <(echo "$exported") || true
            status=1
        fi
        echo "$name exports $(echo "$exported" | wc -l) functions"
    fi
    if [[ "$name" == *.exe ]]; then
        manifest=$(tr -d '\0' <"$file" | sed -n '/<assembly/,/<\/assembly>/p')
        if ! grep -q '<ws2:longPathAware>true</ws2:longPathAware>' <<<"$manifest"; then
            echo "FAIL $name: no manifest declaring longPathAware"
            status=1
        fi
        if grep -qi 'activeCodePage' <<<"$manifest"; then
            echo "FAIL $name: the manifest sets the code page"
            status=1
        fi
    fi
done
exit $status
