#!/bin/bash
# Lays out the sample machine of `make run`: mkmachine.sh MACHINE INSTALLER KITDIR
set -euo pipefail
machine=$1 installer=$2 kit=$3
mkdir -p "$machine/C" "$machine/D" "$machine/E/KIT"
ln -sf "$installer" "$machine/E/KIT/INSTALL"
