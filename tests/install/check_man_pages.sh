#!/usr/bin/env bash
# Every manual page renders without a single groff warning.
#
#   check_man_pages.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
    warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
    lines=$(groff -man -Tutf8 -ww "$page" 2>/dev/null | wc -l)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page:" >&2
        echo "$warnings" >&2
        status=1
    elif [ "$lines" -lt 20 ]; then
        echo "FAIL: $page renders to only $lines lines" >&2
        status=1
    else
        echo "$page: $lines lines, no warnings"
    fi
done
exit $status
