#!/bin/bash
# The module in a playbook over a fleet of machines on this host, each
# host its own machine directory reached with ansible_connection=local:
#   1. --check --diff: every machine byte for byte unchanged, the output
#      shows each host's CONFIG.SYS diff, every host "changed";
#   2. the real run: every host changed, each machine as one unattended run
#      of the program with the same answers makes it;
#   3. the same again: every host ok with changed=0, every machine unchanged;
#   4. two hosts whose sessions fail (a bad answer, a refused check) fail
#      their tasks with the program's message; the others go on.
#   playbook_test.sh INSTALLER SOURCE_DIR
set -euo pipefail
installer=$1 src=$2 hosts=20
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvfleet.XXXXXX")
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

names=$(seq -f 'node%02g' 1 "$hosts")
protseqs=ncacn_ip_tcp lang=DE_DE.ASC

# A sample machine that needs no network: its TCP/IP has no interface.
mkmachine() {
    "$src/sample/mkmachine.sh" "$1" "$installer" "$tmp/kit" >/dev/null
    printf 'lan0 = none\n' >>"$1/machine.conf"
}

# Every entry below a machine with its type, mode, size, data and, with
# "times", its modification and change times.
snapshot() {
    local dir=$1 times=${2:-}
    (cd "$dir" && find . -printf "%y %m %s ${times:+%T@ %C@ }%p\n" | LC_ALL=C sort &&
        find . -type f -exec sha256sum {} + | LC_ALL=C sort -k 2)
}
# The drives the installer writes: the record of what ran (times, process
# ids) differs between two machines prepared alike, and so do the kits of
# E:, packed at different times.
snapshot_drives() {
    (cd "$1" && for d in C D; do snapshot "$d"; done)
}

for n in $names; do
    mkmachine "$tmp/fleet/$n"
done
# The preview needs a private mount namespace, which some hosts refuse.
status=0
VYR_MACHINE="$tmp/fleet/node01" "$installer" --dry-run </dev/null >"$tmp/probe.out" 2>&1 ||
    status=$?
if [ "$status" = 2 ] && grep -q 'cannot keep the machine apart' "$tmp/probe.out"; then
    cat "$tmp/probe.out"
    echo "SKIP: this host has no dry run"
    exit 77
fi
mkdir "$tmp/home"

cat >"$tmp/ansible.cfg" <<CFG
[defaults]
forks = 10
CFG
cat >"$tmp/playbook.yml" <<'YML'
- hosts: all
  gather_facts: false
  tasks:
    - name: Install and configure the runtime
      kelvane_install:
        machine: "{{ machine }}"
        program: "{{ machine }}/E/KIT/INSTALL"
        answers: "{{ {'cellname': 'fleet', 'hostname': inventory_hostname,
                      'cdslited-ip': '192.0.2.7', 'cache': 8192} | combine(extra | default({})) }}"
        actions: [install, configure]
      environment:
        RPC_SUPPORTED_PROTSEQS: "{{ protseqs }}"
        # A Vyr locale, which no Python here can load; it reaches CONFIG.SYS.
        LANG: "{{ vyr_lang }}"
        LC_ALL: ""
    - name: Go on
      debug:
        msg: "{{ inventory_hostname }} goes on"
YML

# inventory FILE [HOST EXTRA]...: every host local, each with its machine;
# EXTRA, a flow mapping, adds to or replaces that host's answers.
inventory() {
    local file=$1
    shift
    {
        printf 'all:\n  vars:\n    ansible_connection: local\n'
        printf '    ansible_python_interpreter: "{{ ansible_playbook_python }}"\n'
        printf '    protseqs: %s\n    vyr_lang: %s\n  hosts:\n' "$protseqs" "$lang"
        for n in $names; do
            printf '    %s:\n      machine: %s\n' "$n" "$tmp/fleet/$n"
        done
    } >"$file"
    while [ $# -ge 2 ]; do
        sed -i "/^    $1:\$/a\\      extra: $2" "$file"
        shift 2
    done
}
inventory "$tmp/hosts.yml"

# playbook NAME ARG...: runs the playbook as a user would, in a clean
# environment, its output in $tmp/NAME.out; sets $status.
playbook() {
    local name=$1
    shift
    status=0
    (cd "$tmp" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 HOME="$tmp/home" \
        ANSIBLE_CONFIG="$tmp/ansible.cfg" ANSIBLE_LIBRARY="$src/ansible" ANSIBLE_NOCOLOR=1 \
        ansible-playbook "$@" playbook.yml) </dev/null >"$tmp/$name.out" 2>&1 || status=$?
}
# recap NAME: "host ok changed failed" per host, sorted.
recap() {
    sed -n '/^PLAY RECAP/,$p' "$tmp/$1.out" |
        sed -nE 's/^([a-z0-9]+) +: ok=([0-9]+) +changed=([0-9]+) +unreachable=0 +failed=([0-9]+) .*/\1 \2 \3 \4/p'
}
# expect_recap NAME OK CHANGED FAILED [HOST OK CHANGED FAILED]...
expect_recap() {
    local name=$1 ok=$2 changed=$3 failed=$4 want n
    shift 4
    want=$(for n in $names; do echo "$n $ok $changed $failed"; done)
    while [ $# -ge 4 ]; do
        want=$(sed -E "s/^$1 .*/$1 $2 $3 $4/" <<<"$want")
        shift 4
    done
    if [ "$(recap "$name")" != "$want" ]; then
        cat "$tmp/$name.out"
        fail "$name: the recap is not: $(tr '\n' ';' <<<"$want")"
    fi
}

# 1. Check and diff: nothing changes, every host shows its CONFIG.SYS diff.
for n in $names; do snapshot "$tmp/fleet/$n" times >"$tmp/$n.before"; done
playbook check -i hosts.yml --check --diff
[ "$status" = 0 ] || { cat "$tmp/check.out"; fail "--check --diff exited $status"; }
expect_recap check 2 1 0
for n in $names; do
    snapshot "$tmp/fleet/$n" times | cmp -s - "$tmp/$n.before" || fail "--check changed $n"
done
# The label is the path as the program names the file, in its own case.
for want in '+++ C:\CONFIG.SYS' '+SET DCELOCAL=C:\OPT\DCELOCAL'; do
    count=$(grep -ciF -- "$want" "$tmp/check.out" || true)
    [ "$count" = "$hosts" ] || { cat "$tmp/check.out"; fail "'$want' shown $count times, not $hosts"; }
done
echo "--check --diff: no machine changed, $hosts CONFIG.SYS diffs shown"

# 2. The real run, against machines prepared by the program directly.
playbook run -i hosts.yml
[ "$status" = 0 ] || { cat "$tmp/run.out"; fail "the run exited $status"; }
expect_recap run 2 1 0
for n in $names; do
    mkmachine "$tmp/direct/$n"
    printf 'cellname = fleet\nhostname = %s\ncdslited-ip = 192.0.2.7\ncache = 8192\nactions = install configure\n' "$n" |
        (cd "$tmp" && env -i PATH=/usr/bin:/bin VYR_MACHINE="$tmp/direct/$n" \
            RPC_SUPPORTED_PROTSEQS=$protseqs LANG=$lang "$tmp/direct/$n/E/KIT/INSTALL" --answers -) \
        >"$tmp/direct.out" 2>&1 || { cat "$tmp/direct.out"; fail "the direct run on $n failed"; }
    # The link E:\KIT\INSTALL names the machine's own directory.
    if ! diff <(snapshot_drives "$tmp/fleet/$n") <(snapshot_drives "$tmp/direct/$n"); then
        fail "$n differs from the machine the program made directly"
    fi
done
echo "the run: every host changed, each machine as the program makes it"

# 3. Again: nothing to do anywhere, and nothing is touched.
for n in $names; do snapshot "$tmp/fleet/$n" times >"$tmp/$n.before"; done
playbook again -i hosts.yml --diff
[ "$status" = 0 ] || { cat "$tmp/again.out"; fail "the second run exited $status"; }
expect_recap again 2 0 0
for n in $names; do
    snapshot "$tmp/fleet/$n" times | cmp -s - "$tmp/$n.before" || fail "the second run changed $n"
done
echo "again: every host ok, changed=0, no machine changed"

# 4. Two failing sessions; the other hosts go on to the next task.
inventory "$tmp/bad.yml" node03 '{cache: lots}' node05 "{hostname: '-none-'}"
playbook bad -i bad.yml
[ "$status" = 2 ] || { cat "$tmp/bad.out"; fail "a failed task: exited $status, not 2"; }
expect_recap bad 2 0 0 node03 0 0 1 node05 0 0 1
for want in \
    'fatal: \[node03\]: FAILED! => .*"msg": "kelvane-install: \(standard input\):[0-9]+: cache: a number from 0 to 4294967295 is needed"' \
    'fatal: \[node05\]: FAILED! => .*"msg": "kelvane-install: configure failed: \*\*\*\*\* Please specify a name for the local machine"'; do
    grep -Eq -- "$want" "$tmp/bad.out" || { cat "$tmp/bad.out"; fail "no /$want/"; }
done
[ "$(grep -c '"msg": "node[0-9]* goes on"' "$tmp/bad.out")" = $((hosts - 2)) ] ||
    { cat "$tmp/bad.out"; fail "not every other host went on"; }
echo "failing sessions fail their tasks with the program's message; the others go on"
