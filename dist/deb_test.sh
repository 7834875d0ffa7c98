#!/bin/bash
# Builds the Debian package of a build, lists it, checks what it holds and
# what it depends on, and has lintian check it: an error fails.
#   deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvdeb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$tmp/kelvane-install_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { cat "$tmp/cpack.log"; fail "no $(basename "$deb")"; }

dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$tmp/contents"
files=$(awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sort | tr '\n' ' ')
want="./usr/bin/kelvane-install ./usr/share/ansible/plugins/modules/kelvane_install.py ./usr/share/doc/kelvane-install/changelog.gz ./usr/share/doc/kelvane-install/copyright ./usr/share/man/man1/kelvane-install.1.gz "
[ "$files" = "$want" ] || fail "the package holds: $files"
if awk '{ print $2 }' "$tmp/contents" | grep -v '^root/root$'; then
    fail "files not owned by root"
fi
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libarchive13 libedit2; do
    grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb --field "$deb" Suggests)" = ansible-core ] || fail "does not suggest ansible-core"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "not version $version"

lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"
echo "$(basename "$deb"): lintian found no error"
