#!/bin/bash
# Installs a build into a temporary DESTDIR, then runs the installed program:
# its version, its bash completion, and a scripted install and configuration
# on a sample machine that depends on no network; then uninstalls it, which
# leaves DESTDIR empty, and installs it stripped.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvinstall.XXXXXX")
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr/local >"$tmp/install.log"
cat "$tmp/install.log"
# Everything lands under DESTDIR, nothing beside it.
if grep -E '^-- (Installing|Up-to-date): ' "$tmp/install.log" | grep -v "^-- [A-Za-z-]*: $tmp/dest/usr/local/"; then
    fail "installed outside DESTDIR/usr/local"
fi
prog=$tmp/dest/usr/local/bin/kelvane-install
[ -x "$prog" ] || fail "no program at /usr/local/bin/kelvane-install"
man=$tmp/dest/usr/local/share/man/man1/kelvane-install.1.gz
[ -f "$man" ] || fail "no manual page at /usr/local/share/man/man1/kelvane-install.1.gz"
gzip -dc "$man" | grep -q "^\.TH KELVANE-INSTALL 1 .*\"kelvane-install $version\"" \
    || fail "manual page without the version $version"

module=$tmp/dest/usr/local/share/ansible/plugins/modules/kelvane_install.py
[ -f "$module" ] || fail "no Ansible module at /usr/local/share/ansible/plugins/modules"
[ ! -x "$module" ] || fail "the Ansible module is executable"
[ "$(head -c 2 "$module")" != '#!' ] || fail "the Ansible module has a #! line"

out=$("$prog" --version) || fail "--version exited $?"
[ "$(head -1 <<<"$out")" = "kelvane-install $version" ] || fail "--version printed '$out'"
grep -qx 'License MIT: <https://opensource.org/licenses/MIT>.' <<<"$out" \
    || fail "--version names no licence: $out"

# The completion, as bash runs it at a Tab: each case is the words typed,
# the last one being completed, and what it offers.
completion=$tmp/dest/usr/local/share/bash-completion/completions/kelvane-install
[ -f "$completion" ] || fail "no bash completion where bash-completion looks"
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
             _kelvane_install; printf "%s\n" "${COMPREPLY[@]}"' sh "$completion" "$@" | sort
}
check_completion() {
    local want=$1; shift
    local got; got=$(complete_words "$@" | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "completing '$*' gave '$got', not '$want'"
}
touch "$tmp/answers.txt"
check_completion "--answers " kelvane-install --an
check_completion "--help " kelvane-install --he
check_completion "start-cdslited start-rpcd " kelvane-install start
check_completion "$tmp/answers.txt " kelvane-install --answers "$tmp/ans"
# Every option of --help is offered.
for opt in $("$prog" --help | grep -Eo '^ +(-., )?--[a-z-]+' | grep -Eo -- '--[a-z-]+'); do
    complete_words kelvane-install -- | grep -qx -- "$opt" \
        || complete_words kelvane-install "$opt" | grep -qx -- "$opt" \
        || fail "the completion lacks $opt"
done

# The README's session, from E:\KIT where INSTALL links to the installed
# program; the host name and addresses are given, not discovered.
machine=$tmp/machine
"$src/sample/mkmachine.sh" "$machine" "$prog" "$tmp/kit" >/dev/null
printf 'lan0 = none\n' >>"$machine/machine.conf"
status=0
printf '1\r21mycell\n2node7\n3192.0.2.7\n\r\x1b' \
    | (cd "$machine/E/KIT" && env -i PATH=/usr/bin:/bin VYR_MACHINE="$machine" \
        RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp ./INSTALL) >"$tmp/session.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$tmp/session.log"; fail "the session exited $status"; }
if grep -q '\*\*\*\*\*' "$tmp/session.log"; then
    cat "$tmp/session.log"
    fail "the session reported an error"
fi
[ -x "$machine/C/opt/dcelocal/bin/rpcd" ] || fail "the runtime was not installed"
printf 'cellname /.../mycell\r\nhostname hosts/node7\r\n' | cmp - "$machine/C/opt/dcelocal/dce_cf.db" \
    || fail "dce_cf.db is not the configured cell"
grep -q 'DCELOCAL=C:\\OPT\\DCELOCAL' "$machine/C/CONFIG.SYS" || fail "CONFIG.SYS was not edited"

# Uninstalled, nothing is left; stripped, the program has no symbols and
# none of the sections Debian strips.
"$src/dist/uninstall.sh" "$build" /usr/local "$tmp/dest"
[ -z "$(ls -A "$tmp/dest")" ] || { find "$tmp/dest"; fail "uninstall left files"; }
DESTDIR=$tmp/strip cmake --install "$build" --prefix /usr --strip >/dev/null
if readelf -S "$tmp/strip/usr/bin/kelvane-install" | grep -E '\.(symtab|debug_info|comment) '; then
    fail "the stripped program keeps sections it need not"
fi
echo "installed, and the installed program ran a session; uninstalled; stripped"
