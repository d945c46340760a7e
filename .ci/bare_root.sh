#!/usr/bin/env bash
# Runs a command with this machine's /usr, /etc and /var behind overlays whose
# changes go to DIR, in a mount namespace of its own: packages removed and
# installed there with dpkg and apt-get are removed and installed for real
# for the command, and for later runs with the same DIR, while the machine
# and every other process see nothing of it. The rest of the file system
# (/tmp, /work, /proc, /dev) is the machine's own. Needs root.
#
#   bash .ci/bare_root.sh DIR COMMAND...
set -euo pipefail

if [ "${1-}" != --mounted ]; then
    [ "$#" -ge 2 ] || { echo "usage: bash .ci/bare_root.sh DIR COMMAND..." >&2; exit 2; }
    exec unshare --mount --propagation private "$BASH" "$0" --mounted "$@"
fi
dir=$2
shift 2
for top in usr etc var; do
    mkdir -p "$dir/$top/changes" "$dir/$top/work"
    mount -t overlay overlay -o "lowerdir=/$top,upperdir=$dir/$top/changes,workdir=$dir/$top/work" "/$top"
done
exec "$@"
