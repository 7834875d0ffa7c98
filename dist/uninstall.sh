#!/bin/bash
# Removes what `cmake --install BUILD --prefix PREFIX` puts under DESTDIR,
# exactly: the list comes from an install of the same build into a scratch
# directory. Directories the install made are removed once empty: every one
# in a staging DESTDIR, only the program's own under the real root.
#   uninstall.sh BUILD PREFIX [DESTDIR]
set -euo pipefail
build=$1 prefix=$2 destdir=${3:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvuninstall.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$tmp" && find . ! -type d -print0) | while IFS= read -r -d '' f; do
    rm -f "$destdir/${f#./}"
done
(cd "$tmp" && find . -mindepth 1 -type d -print0 | sort -rz) | while IFS= read -r -d '' d; do
    d=${d#./}
    if [ -n "$destdir" ] || [[ $d == *kelvane-install* ]]; then
        rmdir "$destdir/$d" 2>/dev/null || true
    fi
done
