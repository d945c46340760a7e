#!/bin/bash
# The package as a user installs it, offline: a wheel built by Debian's
# python3-build from a copy of the source tree, installed into a virtual
# environment that sees Debian's packages, and the same copy installed there
# by pip; each then imports and codes from outside the tree. The copy and the
# environments are in a scratch folder: nothing else is written.
#
# usage: wheel_test.sh SOURCE_DIR PYTHON
# Exit status 0 when all checks pass, 1 when one fails, 77 when python3-build
# or venv is missing.

set -u
src=$(realpath "$1")
python=$2
"$python" -c 'import build, venv, setuptools, wheel' 2>/dev/null || { echo "python3-build or venv missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tree without its build folders: what a checkout holds.
mkdir "$work/tree"
tar -C "$src" --exclude=./build --exclude=./.git --exclude=./python/build --exclude='*.egg-info' -cf - . |
    tar -C "$work/tree" -xf -

check_installed() {  # VENV
    local out
    out=$(cd "$work" && "$1/bin/python" -c '
import tildra, tildra.dask
data = b"installed and working, " * 1000
packed = tildra.compress(data, "qor_b")
assert tildra.decompress(packed) == data
print(tildra.__file__)
') || { fail "the package in $1 does not work"; return; }
    case $out in
        "$1"/*) ;;
        *) fail "the package imported from $out, not from $1" ;;
    esac
}

if ! (cd "$work" && "$python" -m build --no-isolation --wheel --outdir "$work/dist" "$work/tree/python") \
        > "$work/build.log" 2>&1; then
    tail -20 "$work/build.log"
    fail "the wheel did not build"
else
    wheels=("$work"/dist/tildra-*.whl)
    [ -f "${wheels[0]}" ] || fail "no wheel in $work/dist"
    "$python" -m venv --system-site-packages "$work/wheel-env" &&
        "$work/wheel-env/bin/pip" install -q --no-index "${wheels[0]}" || fail "the wheel did not install"
    check_installed "$work/wheel-env"
fi

"$python" -m venv --system-site-packages "$work/pip-env"
if ! "$work/pip-env/bin/pip" install -q --no-index --no-build-isolation "$work/tree/python" > "$work/pip.log" 2>&1; then
    tail -20 "$work/pip.log"
    fail "pip install --no-build-isolation did not install the package"
else
    check_installed "$work/pip-env"
fi

[ "$failures" -eq 0 ] && echo "ok: the wheel and pip both install a working package"
[ "$failures" -eq 0 ]
