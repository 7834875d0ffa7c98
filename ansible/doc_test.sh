#!/bin/bash
# ansible-doc finds the module through ANSIBLE_LIBRARY, as README tells
# users of another prefix, and shows its options, examples and return
# values without a warning.
#   doc_test.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvdoc.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export LC_ALL=C.UTF-8 HOME=$tmp ANSIBLE_CONFIG=$tmp/ansible.cfg ANSIBLE_LIBRARY=$src/ansible
: >"$ANSIBLE_CONFIG"
status=0
ansible-doc kelvane_install >"$tmp/doc" 2>"$tmp/err" || status=$?
[ "$status" = 0 ] || { cat "$tmp/err"; fail "ansible-doc exited $status"; }
cat "$tmp/doc"
[ ! -s "$tmp/err" ] || { cat "$tmp/err"; fail "ansible-doc wrote on stderr"; }
for want in '^> KELVANE_INSTALL ' '^= machine$' '^- answers$' '^- actions$' '^- program$' \
    '^EXAMPLES:' '^RETURN VALUES:' 'check_mode:' 'diff_mode:'; do
    grep -q -- "$want" "$tmp/doc" || fail "the documentation lacks /$want/"
done
echo "ansible-doc kelvane_install shows the module"
