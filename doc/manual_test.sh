#!/bin/bash
# The manual says what the program does: the keys of each menu, the keys of
# an answers file, the actions and the exit statuses it lists are those the
# program shows, prints and returns.
#   manual_test.sh PAGE PROGRAM
set -euo pipefail
page=$1 prog=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvmanual.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
same() {
    [ "$2" = "$3" ] || fail "$1: the manual lists '$2', the program has '$3'"
    echo "$1: $2"
}

# The lines of a section (.SH or .SS title) up to the next title of its kind
# or a chapter.
section() {
    awk -v head="$1 $2" -v kind="$1" '$0 == head { f = 1; next }
        f && (index($0, kind " ") == 1 || index($0, ".SH ") == 1) { exit } f' \
        "$page" | sed 's/\\-/-/g'
}
# The tags of a section's .TP entries: ".B 3" and ".BR 3 \" to \" 7" give
# keys; ".BR a \", \" b" gives both words.
tags() {
    awk 'prev == ".TP" { print } { prev = $0 }' | sed -E 's/^\.BR? //' | tr -d '",:' \
        | awk '{ if ($2 == "to") for (k = $1; k <= $3; k++) print k; else for (i = 1; i <= NF; i++) print $i }' \
        | sort -u | tr '\n' ' '
}

# The machine of the runs: one drive.
machine=$tmp/machine
mkdir -p "$machine/C"
printf 'adapter = none\nlan0 = none\n' >"$machine/machine.conf"
run() { env -i PATH=/usr/bin:/bin VYR_MACHINE="$machine" "$prog" "$@"; }

# Menu keys: the numbered lines of each screen. A submenu's lines are
# those with dots before their value.
screen_keys() {
    printf '%b' "$1" | run | grep -E "$2" | grep -Eo '^[0-9]' | sort -u | tr '\n' ' '
}
digits() { tr ' ' '\n' | grep -E '^[0-9]$' | tr '\n' ' '; }
same "main menu keys" "$(section .SS 'Main menu' | tags | digits)" \
    "$(screen_keys '\x1b' '^[0-9]\) [^.]*$')"
same "install menu keys" "$(section .SS 'Install menu' | tags | digits)" \
    "$(screen_keys '1\x1b\x1b' '^[0-9]\) .*\.\.:')"
same "configuration menu keys" "$(section .SS 'Configuration menu' | tags | digits)" \
    "$(screen_keys '2\x1b\x1b' '^[0-9]\) .*\.\.:')"

# Answers keys and actions: those --print-answers writes.
run --print-answers >"$tmp/answers"
same "answers keys" "$(section .SH 'ANSWERS FILES' | tags)" \
    "$(sed -nE 's/^(# )?([a-z-]+) =.*/\2/p' "$tmp/answers" | sort -u | tr '\n' ' ')"
manual_actions=$(section .SH 'ANSWERS FILES' | awk '/^\.B actions$/ { f = 1; next } f && /^\.TP|^\.SH/ { exit } f' \
    | awk '/^Any of$/ { f = 1; next } f && /^separated/ { exit } f' | sed -E 's/^\.BR? //; s/ ?,$//' \
    | grep -v '^and$' | sort | tr '\n' ' ')
same "actions" "$manual_actions" \
    "$(grep -A1 '^# Actions' "$tmp/answers" | tail -1 | tr -d '#' | tr ' ' '\n' | grep . | sort | tr '\n' ' ')"

# Exit statuses: the manual's, --help's, and those the program returns.
statuses=()
run --print-answers >/dev/null && statuses+=(0) || statuses+=($?)
if [ -w /dev/full ]; then
    run --print-answers >/dev/full 2>/dev/null && statuses+=(0) || statuses+=($?)
else
    statuses+=(1)
fi
run --bogus 2>/dev/null && statuses+=(0) || statuses+=($?)
# A removal with no tree to remove has nothing to do; a host that refuses
# private mount namespaces has no dry run to say so.
status=0
run --dry-run remove >"$tmp/dry" 2>&1 || status=$?
if [ "$status" = 2 ] && grep -q 'cannot keep the machine apart' "$tmp/dry"; then
    status=3
fi
statuses+=("$status")
same "exit statuses" "$(section .SH 'EXIT STATUS' | tags)" \
    "$(printf '%s\n' "${statuses[@]}" | sort -u | tr '\n' ' ')"
same "exit statuses of --help" "$(section .SH 'EXIT STATUS' | tags)" \
    "$(run --help | awk '/^Exit status:/ { f = 1; next } f && /^$/ { exit } f' \
        | grep -Eo '^  [0-9] ' | tr -d ' ' | sort -u | tr '\n' ' ')"
