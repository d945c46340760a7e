#!/usr/bin/env bash
# Installs the Debian packages that a group of commands needs and this
# machine lacks, and nothing when none is missing.
#
#   bash scripts/setup.sh [GROUP...]          (default: demo)
#
# Groups:
#   demo   what builds the four programs: compiler, CMake, CLI11, xxHash,
#          gettext (bash scripts/demo.sh)
#   test   the demo's, and what the tests need besides: GoogleTest, the
#          Japanese locale's sources, pkg-config, the Debian tools, and
#          Debian's Python 3 with pybind11, pytest, fsspec, pandas, Dask and
#          the means to build a wheel for the Python package (python/)
#          (bash scripts/test.sh)
#   ci     what CI needs beyond the tests: clang and its libFuzzer runtime,
#          the ARM and IBM Z cross compilers with qemu-user and GoogleTest's
#          sources, MinGW-w64 and Wine
#   bench  the peers and tools the benchmarks in bench/ run: 7-Zip, xz,
#          zstd, pbzip2, bzip2, gzip, hyperfine, jq and GNU time (never
#          needed by the tests)
#
# As root it runs apt-get itself, otherwise through sudo if sudo needs no
# password; failing both, it prints the apt-get line to run as root. It never
# asks anything and reads nothing from standard input.
# Exit status 0 when every package is there (or now installed), 1 when some
# are missing still, 2 for a wrong group.
set -euo pipefail

say() { printf 'setup: %s\n' "$*"; }

group_packages() {  # GROUP
    case "$1" in
    demo) echo cmake make g++ libcli11-dev libxxhash-dev gettext ;;
    test)
        group_packages demo
        # iconv and localedef (libc-bin) with ja_JP's sources (locales) for
        # the Japanese messages; dpkg-deb, pkg-config and gzip for the
        # packages and the program built against the installed library
        echo libgtest-dev libc-bin locales dpkg pkgconf gzip
        # the Python package: its extension (pybind11 on Debian's python3),
        # its tests (pytest, fsspec, pandas, a Dask cluster of processes) and
        # its wheel and virtual environment (build, setuptools, pip, venv)
        echo python3 python3-dev pybind11-dev python3-pytest python3-fsspec python3-pandas
        echo python3-dask python3-distributed python3-build python3-setuptools python3-wheel
        echo python3-pip python3-venv
        ;;
    ci)
        echo git clang libclang-rt-14-dev
        echo g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user googletest
        echo g++-mingw-w64-x86-64-posix wine64
        ;;
    bench) echo p7zip-full xz-utils zstd pbzip2 bzip2 gzip hyperfine jq time ;;
    *) return 1 ;;
    esac
}

installed() {  # PACKAGE
    [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

groups=("$@")
[ "${#groups[@]}" -gt 0 ] || groups=(demo)
wanted=()
for group in "${groups[@]}"; do
    if ! packages=$(group_packages "$group"); then
        say "unknown group '$group'; the groups are demo, test, ci and bench" >&2
        exit 2
    fi
    # shellcheck disable=SC2206  # the lists are words
    wanted+=($packages)
done

if ! command -v dpkg-query >/dev/null 2>&1; then
    say "this is not a Debian system; make sure these (Debian's names) are installed: ${wanted[*]}"
    exit 0
fi

missing=()
for package in "${wanted[@]}"; do
    if ! installed "$package" && [[ " ${missing[*]-} " != *" $package "* ]]; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    say "the packages of ${groups[*]} are installed"
    exit 0
fi
say "missing: ${missing[*]}"

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true </dev/null >/dev/null 2>&1; then
    as_root=(sudo -n)
else
    say "not root, and sudo is not there or asks for a password; as root, run:" >&2
    printf '    apt-get install %s\n' "${missing[*]}" >&2
    exit 1
fi

apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" </dev/null
}
say "installing: ${missing[*]}"
# A machine fresh from its image may have no package lists, or old ones
# whose files the mirror no longer has.
apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
still=()
for package in "${missing[@]}"; do
    installed "$package" || still+=("$package")
done
if [ "${#still[@]}" -gt 0 ]; then
    say "apt-get did not install: ${still[*]}" >&2
    exit 1
fi
say "installed: ${missing[*]}"
