#!/bin/bash
# Builds the Debian package of a build, lists it, checks what it holds and
# what it depends on, has lintian check it (every tag, pedantic and
# informational ones too, fails), then installs it with dpkg -i into a root
# of its own and runs the two commands of the manual's first example there.
#   deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvdeb.XXXXXX")
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$tmp/kelvane-install_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { cat "$tmp/cpack.log"; fail "no $(basename "$deb")"; }

dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$tmp/contents"
files=$(awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sort | tr '\n' ' ')
want="./usr/bin/kelvane-install"
want+=" ./usr/share/ansible/plugins/modules/kelvane_install.py"
want+=" ./usr/share/bash-completion/completions/kelvane-install"
want+=" ./usr/share/doc/kelvane-install/changelog.gz ./usr/share/doc/kelvane-install/copyright"
want+=" ./usr/share/kelvane-install/config.sys"
for p in base sampfat samphpfs toolbase toolfat toolhpfs; do
    want+=" ./usr/share/kelvane-install/kit/$p"
done
want+=" ./usr/share/kelvane-install/mkmachine ./usr/share/kelvane-install/sample.answers"
want+=" ./usr/share/man/man1/kelvane-install.1.gz "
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

# The extended description: each line one blank, then text (or the lone
# dot of an empty line); two blanks would be shown verbatim.
dpkg-deb --field "$deb" Description | tail -n +2 >"$tmp/description"
[ -s "$tmp/description" ] || fail "no extended description"
if grep -Ev '^ [^ ]' "$tmp/description"; then
    fail "description lines not as Debian's policy wants them"
fi

lintian --pedantic -I --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" \
    >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian failed"; }
if grep -E '^[EWIPX]: ' "$tmp/lintian.log"; then
    fail "lintian reports tags"
fi
echo "$(basename "$deb"): lintian --pedantic -I reports nothing"

# The changelog entry is the version's.
# dpkg -i, into a root of the test's own: its database starts as the
# host's, so the package's dependencies are checked against what this
# host has installed, and nothing outside the root changes.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --log=/dev/null -i "$deb" >"$tmp/dpkg.log" 2>&1 \
    || { cat "$tmp/dpkg.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' kelvane-install)" \
    = "install ok installed" ] || fail "dpkg does not list the package as installed"
gzip -dc "$root/usr/share/doc/kelvane-install/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] \
    || fail "the changelog's entry is not $version"

# The manual's example, its two lines as they stand, with the installed
# package in place of /usr and a fresh home; the machine leaves the host's
# network alone between them, so that nothing depends on it.
gzip -dc "$root/usr/share/man/man1/kelvane-install.1.gz" \
    | awk '/deb_test.sh runs the two lines/ { f = 1; next }
           f && /^\.EX/ { g = 1; next } g && /^\.EE/ { exit } g { print }' \
    | sed 's/\\-/-/g' >"$tmp/example"
[ "$(wc -l <"$tmp/example")" = 2 ] || { cat "$tmp/example"; fail "no two-line example"; }
mkdir "$tmp/home"
run() {
    local line=$1
    line=${line//\/usr\//$root\/usr\/}
    line=${line/#kelvane-install /$root/usr/bin/kelvane-install }
    (cd "$tmp/home" && env -i HOME="$tmp/home" PATH=/usr/bin:/bin bash -c "$line")
}
run "$(sed -n 1p "$tmp/example")" || fail "$(sed -n 1p "$tmp/example") failed"
printf 'lan0 = none\n' >>"$tmp/home/.vyr/machine.conf"
run "$(sed -n 2p "$tmp/example")" >"$tmp/session.log" 2>&1 \
    || { cat "$tmp/session.log"; fail "$(sed -n 2p "$tmp/example") failed"; }
c=$tmp/home/.vyr/C
[ -x "$c/opt/dcelocal/bin/rpcd" ] || fail "the runtime was not installed"
printf 'cellname /.../mycell\r\nhostname hosts/node7\r\n' | cmp - "$c/opt/dcelocal/dce_cf.db" \
    || fail "dce_cf.db is not the configured cell"
grep -q 'DCELOCAL=C:\\OPT\\DCELOCAL' "$c/CONFIG.SYS" || fail "CONFIG.SYS was not edited"
echo "the manual's example installed and configured a machine"
