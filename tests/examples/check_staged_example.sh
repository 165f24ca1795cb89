#!/usr/bin/env bash
# The manual page's staged-files example, taken from the page itself and
# run in a scratch git repository whose staged manifests have paths with a
# space and a byte beyond ASCII: every staged manifest reaches the checker
# as it is named (none is split into paths that do not exist), a broken one
# fails the check (xargs gives 123 for any failing status of its command),
# and with only good ones staged the check passes.
#
#   check_staged_example.sh PKGINDEX_CHECK_BINARY MAN_PAGE
set -euo pipefail
checker=$(realpath "$1")
page=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The example: the lines between .EX and .EE after "staged for a commit",
# with groff's escapes for "-" and "'" undone.
example=$(awk '/staged for a commit/ {found = 1} found && /^\.EE/ {exit} found && on {print} found && /^\.EX/ {on = 1}' "$page" |
          sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g")
[ -n "$example" ] || { echo "FAIL: no staged-files example in $page" >&2; exit 1; }
printf 'example:\n%s\n' "$example"

export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
mkdir -p "$HOME" "$scratch/bin"
ln -s "$checker" "$scratch/bin/pkgindex-check"
export PATH=$scratch/bin:$PATH

good() {
    printf '{"name": "%s", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"], "depends": [], "optional_depends": [], "_make_depends": [], "provides": [], "conflicts": [], "replaces": [], "_maintainers": []}\n' "$1"
}

repo=$scratch/repo
git init -q "$repo"
mkdir -p "$repo/packages/with space" "$repo/packages/caf$(printf '\xc3\xa9')"
good committed > "$repo/packages/with space/committed.SRCINFO"
git -C "$repo" add -A && git -C "$repo" commit -q -m base

# Each case: what is staged, the status wanted, and a text the report
# must hold ("" for none).
run_case() {
    local what=$1 want=$2 needle=$3 out rc
    set +e
    out=$(cd "$repo" && bash -c "$example" 2>&1)
    rc=$?
    set -e
    [ "$rc" = "$want" ] || fail "$what: status $rc, wanted $want: $out"
    if [ -n "$needle" ] && [[ "$out" != *"$needle"* ]]; then fail "$what: no \"$needle\" in: $out"; fi
}

good spaced > "$repo/packages/with space/new one.SRCINFO"
good accented > "$repo/packages/caf$(printf '\xc3\xa9')/$(printf '\xc3\xa9')t$(printf '\xc3\xa9').SRCINFO"
git -C "$repo" add -A
run_case "good manifests with a space and a non-ASCII byte in their paths" 0 "checked 2 manifests: 0 errors, 0 warnings"

printf '{"name": "broken"' > "$repo/packages/with space/new one.SRCINFO"
git -C "$repo" add -A
run_case "a broken manifest with a space in its path" 123 "packages/with space/new one.SRCINFO:1:17: error:"

git -C "$repo" reset -q
git -C "$repo" mv "packages/with space/committed.SRCINFO" "packages/with space/moved here.SRCINFO"
run_case "a renamed manifest" 0 "checked 1 manifest: 0 errors, 0 warnings"

[ "$status" = 0 ] && echo "the staged-files example checks every staged manifest"
exit $status
