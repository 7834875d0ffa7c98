#!/bin/bash
# Runs one fuzz target from its seed corpus for a fixed time; make fuzz runs
# several of these side by side. A crash, leak or timeout fails, with the
# end of the target's log.
#   fuzz.sh TARGET SECONDS
set -uo pipefail
target=$1 seconds=$2
name=$(basename "$target")
dir=$(dirname "$target")
seeds=$(find . -path ./build\* -prune -o -type d -path "*/fuzz_seeds/$name" -print | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$seeds" ] && cp -r "$seeds/." "$work/"
ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$work" >"$dir/$name.log" 2>&1
status=$?
if [ $status -ne 0 ]; then
    { echo "$name failed ($status):"; tail -40 "$dir/$name.log"; } >&2
    exit 1
fi
echo "$name for ${seconds}s: $(grep -E '^Done' "$dir/$name.log" || echo done)"
