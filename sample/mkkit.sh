#!/bin/bash
# Packs the sample kit: each tree SRC/<package> becomes the tar archive
# KITDIR/<package>, file members only, owned by root, with the modes the
# runtime ships (see mkmachine.sh). KITDIR is made afresh; one that holds
# anything but what this script makes is left alone and the script stops.
#   mkkit.sh SRC KITDIR
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 SRC KITDIR" >&2
    exit 2
fi
src=$1 kitdir=$2
packages="base toolbase toolhpfs toolfat samphpfs sampfat"
pattern="stage|${packages// /|}|[a-z]+\.list"
if [ -e "$kitdir" ]; then
    for entry in "$kitdir"/* "$kitdir"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        if ! [[ $(basename "$entry") =~ ^($pattern)$ ]]; then
            echo "$0: $kitdir holds $(basename "$entry"); not a kit directory, not touching it" >&2
            exit 1
        fi
    done
    chmod -R u+rwx "$kitdir" 2>/dev/null || true
    rm -rf "$kitdir"
fi
mkdir -p "$kitdir/stage"
for p in $packages; do
    cp -R "$src/$p" "$kitdir/stage/$p"
    stage=$kitdir/stage/$p
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f -exec chmod 0644 {} +
    find "$stage" -type f \( -name '*.h' -o -name '*.idl' -o -name '*.cat' \) -exec chmod 0444 {} +
    if [ -d "$stage/opt/dcelocal/bin" ]; then
        find "$stage/opt/dcelocal/bin" -type f -exec chmod 0555 {} +
    fi
    (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$kitdir/$p.list"
    bsdtar -cf "$kitdir/$p" --format ustar --uid 0 --gid 0 --uname root --gname root \
        -C "$stage" -n -T "$kitdir/$p.list"
done

rm -rf "$kitdir/stage" "$kitdir"/*.list
