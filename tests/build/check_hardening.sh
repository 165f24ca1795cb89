#!/usr/bin/env bash
# The hardening of the shipped programs, read from the binaries as a
# distribution's checker reads it: position-independent, relocations
# read-only and bound at start (full RELRO), stack protector in use.
#
#   check_hardening.sh BINARY...
set -euo pipefail
status=0
fail() { echo "FAIL: $1: $2" >&2; status=1; }

for bin in "$@"; do
    dynamic=$(readelf -dW "$bin")
    segments=$(readelf -lW "$bin")
    grep -Eq 'FLAGS_1\).*Flags:.* PIE' <<<"$dynamic" || fail "$bin" "not a position-independent executable"
    grep -Eq 'FLAGS_1\).*Flags:.* NOW' <<<"$dynamic" || fail "$bin" "symbols not bound at start (-z now)"
    grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "$bin" "no BIND_NOW (-z now)"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$bin" "no read-only relocations (-z relro)"
    # Read whole first: grep -q stops at the first match, and under
    # pipefail nm's broken pipe would fail the check.
    undefined=$(nm -D --undefined-only "$bin")
    grep -q ' __stack_chk_fail' <<<"$undefined" || fail "$bin" "no stack protector (__stack_chk_fail unused)"
done
[ "$status" -eq 0 ] && echo "hardened: $*"
exit "$status"
