#!/bin/bash
# The headers private to platform/ do not build outside it: a file of
# another folder that includes one stops at its #error, and the same file
# builds where the platform's own definition is set.
#   private_headers.sh CXX SOURCE_DIR
set -uo pipefail
cxx=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/install"
flags=(-std=c++17 -fsyntax-only -I"$src" -I"$work")
fail=0 count=0
for header in $(grep -l '^#ifndef KV_PLATFORM_INTERNAL' "$src"/platform/*.h); do
    name=platform/$(basename "$header")
    count=$((count + 1))
    printf '#include "%s"\nint main() { return 0; }\n' "$name" >"$work/install/uses.cc"
    if "$cxx" "${flags[@]}" "$work/install/uses.cc" 2>"$work/err"; then
        echo "$name builds outside platform/" >&2
        fail=1
    elif ! grep -q 'private to platform/' "$work/err"; then
        echo "$name fails outside platform/, but not at its #error:" >&2
        cat "$work/err" >&2
        fail=1
    fi
    if ! "$cxx" "${flags[@]}" -DKV_PLATFORM_INTERNAL "$work/install/uses.cc" 2>"$work/err"; then
        echo "$name does not build inside platform/:" >&2
        cat "$work/err" >&2
        fail=1
    fi
done
[ "$count" -ge 5 ] || { echo "only $count private headers found" >&2; fail=1; }
exit $fail
