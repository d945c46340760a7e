#!/usr/bin/env bash
# binaries_test.sh OBJDUMP FILE...: each Windows program or DLL loads only
# DLLs that Windows itself ships, and each program carries a manifest that
# declares long paths and leaves the code page to the system.
set -euo pipefail
objdump=$1
shift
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
