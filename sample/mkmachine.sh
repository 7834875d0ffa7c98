#!/bin/bash
# Lays out the sample machine of `make run` and of the package:
#
#   mkmachine.sh MACHINE [INSTALLER [KITDIR]]
#
# MACHINE is made afresh (an existing one is removed first; a directory that
# holds anything but drives and machine.conf is left alone and the script
# stops): C: an hpfs boot drive with a CONFIG.SYS, D: a fat
# drive, E: the kit, with the six packages and E:\KIT\INSTALL, a link to
# INSTALLER (default: the kelvane-install of this installation, bin/ beside
# share/). Beside this script, kit/<package> is either the package itself
# (as installed) or the tree it is built from (in the source); a tree is
# packed in KITDIR, one tar archive each, file members only, owned by root,
# with the modes the runtime ships: headers, idl files and message catalogs
# read-only (0444), programs 0555, the rest 0644. Read-only files are why the
# install run clears the attribute before it unpacks over an earlier install.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ] || [ -z "$1" ]; then
    echo "usage: $0 MACHINE [INSTALLER [KITDIR]]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
machine=$1 installer=${2:-$here/../../bin/kelvane-install} kitdir=${3:-}
packages="base toolbase toolhpfs toolfat samphpfs sampfat"
[ -x "$installer" ] || { echo "$0: no installer at $installer" >&2; exit 1; }
installer=$(cd "$(dirname "$installer")" && pwd)/$(basename "$installer")

# Only ever remove what this script makes: a directory whose entries all
# match the pattern (drive letters and machine.conf; the kit's own names).
clear_dir() {
    local dir=$1 pattern=$2 entry
    [ -n "$dir" ] && [ "$dir" != / ] || { echo "$0: refusing to clear '$dir'" >&2; exit 1; }
    [ -e "$dir" ] || return 0
    for entry in "$dir"/* "$dir"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        if ! [[ $(basename "$entry") =~ ^($pattern)$ ]]; then
            echo "$0: $dir holds $(basename "$entry"); not a sample directory, not touching it" >&2
            exit 1
        fi
    done
    chmod -R u+rwx "$dir" 2>/dev/null || true
    rm -rf "$dir"
}

# The packages: as they are, or packed from their trees.
if [ -f "$here/kit/base" ]; then
    kitdir=$here/kit
else
    [ -n "$kitdir" ] || { echo "$0: give a KITDIR to pack the kit in" >&2; exit 2; }
    "$here/mkkit.sh" "$here/kit" "$kitdir"
fi

# The machine.
clear_dir "$machine" "[A-Za-z]|machine\.conf"
mkdir -p "$machine/C/VURT/SYSTEM" "$machine/C/VURT/DLL" "$machine/C/TCPIP/ETC" \
    "$machine/D" "$machine/E/KIT"
cat >"$machine/machine.conf" <<CONF
# The sample machine: C: hpfs (boot), D: fat, E: the kit.
boot = C
fs.C = hpfs
fs.D = fat
fs.E = hpfs
adapter = 02-00-4C-0A-0B-FF
CONF
sed 's/$/\r/' "$here/config.sys" >"$machine/C/CONFIG.SYS"
printf 'Kelvane sample machine, drive C:\r\n' >"$machine/C/VURT/README.TXT"
printf '127.0.0.1 localhost\r\n' >"$machine/C/TCPIP/ETC/HOSTS"
for p in $packages; do
    cp "$kitdir/$p" "$machine/E/KIT/$p"
done
ln -s "$installer" "$machine/E/KIT/INSTALL"
