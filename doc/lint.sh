#!/bin/bash
# Lints a manual page with both formatters that read it: any message fails.
#   lint.sh PAGE
set -uo pipefail
page=$1
out=$(mandoc -T lint "$page" 2>&1; groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit 1
fi
echo "$page: no warnings"
