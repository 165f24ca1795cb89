#!/usr/bin/env bash
# examples/ci/build-index.sh, run with sh as a CI runs it, on the sample
# repository: its environment reaches pkgindex-check as the options the
# README names, a bad value stops it before anything runs, the checker's
# status stops it before pkgindex writes anything, and the report can go to
# a file. The checker is a stand-in that records its arguments, so the test
# does not depend on which options the real one accepts; pkgindex is real.
#
#   check_build_index.sh PKGINDEX_BINARY SOURCE_DIR
set -euo pipefail
pkgindex=$(realpath "$1")
source=$2
script=$source/examples/ci/build-index.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

mkdir "$scratch/bin"
ln -s "$pkgindex" "$scratch/bin/pkgindex"
cat >"$scratch/bin/pkgindex-check" <<'STUB'
#!/bin/sh
printf '%s\n' "$*" >"$STUB_ARGS"
echo "stand-in report"
exit "$STUB_STATUS"
STUB
chmod +x "$scratch/bin/pkgindex-check"

# environment | checker's status | script's status | checker's arguments ("-": not run)
cases=(
    "|0|0|"
    "PKGINDEX_CHECK_FORMAT=gcc PKGINDEX_CHECK_STRICT=0|0|0|"
    "PKGINDEX_CHECK_FORMAT=github PKGINDEX_CHECK_STRICT=1|0|0|--format=github --strict"
    "PKGINDEX_CHECK_FORMAT=json|0|0|--format=json"
    "PKGINDEX_CHECK_FORMAT=sarif|0|0|--format=sarif"
    "PKGINDEX_CHECK_STRICT=1|1|1|--strict"
    "|2|2|"
    "PKGINDEX_CHECK_FORMAT=xml|0|2|-"
    "PKGINDEX_CHECK_FORMAT=GitHub|0|2|-"
    "PKGINDEX_CHECK_STRICT=yes|0|2|-"
)
for case in "${cases[@]}"; do
    IFS='|' read -r env check_status want_status want_args <<<"$case"
    repo=$scratch/repo
    rm -rf "$repo" "$scratch/args"
    cp -a "$source/examples/sample-repo" "$repo"
    read -ra env_words <<<"$env"
    got_status=0
    (cd "$repo" && env PATH="$scratch/bin:$PATH" STUB_ARGS="$scratch/args" STUB_STATUS="$check_status" \
        "${env_words[@]}" sh "$script" >"$scratch/out" 2>"$scratch/err") || got_status=$?
    label="[$env] checker status $check_status"
    [ "$got_status" = "$want_status" ] || fail "$label: status $got_status, want $want_status ($(cat "$scratch/err"))"
    if [ "$want_args" = - ]; then
        [ ! -e "$scratch/args" ] || fail "$label: the checker ran"
    else
        if [ ! -e "$scratch/args" ] || [ "$(cat "$scratch/args")" != "$want_args" ]; then
            fail "$label: checker's arguments \"$(cat "$scratch/args" 2>/dev/null)\", want \"$want_args\""
        fi
        grep -qx "stand-in report" "$scratch/out" || fail "$label: the report is not on standard output"
    fi
    # pkgindex runs only after a clean check, and then the digest is checked.
    if [ "$want_status" = 0 ]; then
        grep -qx "ps4.db: OK" "$scratch/out" || fail "$label: no digest check in the output"
    else
        [ ! -e "$repo/ps4.db" ] || fail "$label: pkgindex ran after a failed check"
    fi
done

# PKGINDEX_CHECK_REPORT: the report goes to the file, the status still counts.
for check_status in 0 1; do
    repo=$scratch/repo
    rm -rf "$repo"
    cp -a "$source/examples/sample-repo" "$repo"
    got_status=0
    (cd "$repo" && env PATH="$scratch/bin:$PATH" STUB_ARGS="$scratch/args" STUB_STATUS="$check_status" \
        PKGINDEX_CHECK_FORMAT=json PKGINDEX_CHECK_REPORT=check.json sh "$script" >"$scratch/out" 2>"$scratch/err") \
        || got_status=$?
    label="report file, checker status $check_status"
    [ "$got_status" = "$check_status" ] || fail "$label: status $got_status"
    [ "$(cat "$repo/check.json" 2>/dev/null)" = "stand-in report" ] || fail "$label: check.json does not hold the report"
    ! grep -q "stand-in report" "$scratch/out" || fail "$label: the report also went to standard output"
    if [ "$check_status" != 0 ]; then
        grep -q "see check.json" "$scratch/err" || fail "$label: no pointer to check.json on standard error"
    fi
done

# A pkgindex on PATH without its pkgindex-check: the script says so and
# stops before pkgindex writes anything. PATH holds only what it needs.
mkdir "$scratch/bare-bin"
ln -s "$pkgindex" "$scratch/bare-bin/pkgindex"
for tool in cat sha512sum id; do ln -s "$(command -v "$tool")" "$scratch/bare-bin/$tool"; done
repo=$scratch/repo
rm -rf "$repo"
cp -a "$source/examples/sample-repo" "$repo"
got_status=0
(cd "$repo" && env PATH="$scratch/bare-bin" "$(command -v sh)" "$script" >"$scratch/out" 2>"$scratch/err") || got_status=$?
label="no pkgindex-check"
[ "$got_status" = 2 ] || fail "$label: status $got_status, want 2"
grep -q "^build-index: cannot run the check: no pkgindex-check" "$scratch/err" \
    || fail "$label: no line that says so: $(cat "$scratch/err")"
[ ! -e "$repo/ps4.db" ] || fail "$label: pkgindex ran unchecked"

[ "$status" -eq 0 ] && echo "build-index.sh: options, statuses, report file and a missing checker ok"
exit "$status"
