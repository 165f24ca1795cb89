#!/usr/bin/env bash
# The hook of .pre-commit-hooks.yaml, run by the real pre-commit in a
# scratch package repository, offline: pre-commit clones the hooks from a
# scratch git repository holding this checkout's .pre-commit-hooks.yaml, and
# runs the built pkgindex-check from PATH on the staged files. A broken
# staged manifest fails the commit; a broken draft below packages/.drafts/
# does not (nor the sample repository's own); a misnamed manifest reaches
# the checker and is told; two manifests of one name among many staged
# files are caught in one call, each on its name.
#
#   check_pre_commit.sh PKGINDEX_CHECK_BINARY SOURCE_DIR
set -euo pipefail
checker=$(realpath "$1")
source=$2

command -v pre-commit >/dev/null || { echo "FAIL: pre-commit is not installed (scripts/bootstrap installs it)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; status=1; }
status=0

# No network, no user settings: pre-commit's cache and git's configuration
# are scratch folders' own.
export HOME=$scratch/home PRE_COMMIT_HOME=$scratch/cache XDG_CACHE_HOME=$scratch/cache
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=
mkdir -p "$HOME" "$scratch/bin"
ln -s "$checker" "$scratch/bin/pkgindex-check"
export PATH=$scratch/bin:$PATH

# The hooks repository: this checkout's hook definition, committed.
hooks=$scratch/hooks
git init -q "$hooks"
cp "$source/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -q -m hooks
rev=$(git -C "$hooks" rev-parse HEAD)

manifest() {
    printf '{"name": "%s", "version": "1.0", "upstream": 1, "description": "d", "groups": [], "url": "",\n' "$1"
    printf ' "license": ["MIT"], "depends": [], "optional_depends": [], "_make_depends": [],\n'
    printf ' "provides": [], "conflicts": [], "replaces": [], "_maintainers": []}\n'
}

# A package repository with one good manifest committed and the hook
# configured the way the README shows, strict.
new_repo() {
    repo=$scratch/repo
    rm -rf "$repo"
    git init -q "$repo"
    cat >"$repo/.pre-commit-config.yaml" <<EOF
repos:
  - repo: $hooks
    rev: $rev
    hooks:
      - id: pkgindex-check
        args: [--strict]
EOF
    mkdir -p "$repo/packages/core"
    manifest base >"$repo/packages/core/base.SRCINFO"
    git -C "$repo" add -A
    git -C "$repo" commit -q --no-verify -m base
}

# Stages the files given (path, then contents) and runs the hook on what is
# staged, as `git commit` would.
run_hook() {
    while [ $# -gt 0 ]; do
        mkdir -p "$(dirname "$repo/$1")"
        printf '%s' "$2" >"$repo/$1"
        git -C "$repo" add -- "$1"
        shift 2
    done
    hook_status=0
    (cd "$repo" && pre-commit run --verbose pkgindex-check) >"$scratch/out" 2>&1 || hook_status=$?
}

expect() {  # label, status wanted, then text the output must hold ("!text": must not)
    local label=$1 want=$2
    shift 2
    [ "$hook_status" = "$want" ] || fail "$label: hook status $hook_status, want $want: $(cat "$scratch/out")"
    for text in "$@"; do
        if [ "${text:0:1}" = '!' ]; then
            if grep -qF -- "${text:1}" "$scratch/out"; then fail "$label: the output holds \"${text:1}\""; fi
        else
            grep -qF -- "$text" "$scratch/out" || fail "$label: no \"$text\" in: $(cat "$scratch/out")"
        fi
    done
}

new_repo
run_hook packages/core/good.SRCINFO "$(manifest good)"
expect "a good manifest" 0 "checked 1 manifest: 0 errors, 0 warnings"

new_repo
run_hook packages/core/bad.SRCINFO '{"name": "bad",}'
expect "a broken manifest" 1 "packages/core/bad.SRCINFO:1:" "[invalid-manifest]"

new_repo
run_hook packages/.drafts/wip.SRCINFO '{"name": ' packages/core/good.SRCINFO "$(manifest good)"
expect "a broken draft" 0 "packages/.drafts/wip.SRCINFO: note: pkgindex never reads this file" \
    "checked 1 manifest: 0 errors, 0 warnings" "![invalid-manifest]"

# The review rules' settings are read from the repository's top folder; a
# staged change to them runs the hook, and a typo there stops the commit.
# What needs the whole tree (a dependency naming nothing) is CI's: the
# staged files alone cannot tell it.
new_repo
linked=$(manifest linked | sed 's/"url": ""/"url": "javascript:x"/; s/"depends": \[\]/"depends": ["libc"]/')
run_hook packages/core/linked.SRCINFO "$linked"
expect "a url that is no address" 1 "[invalid-url]" "![unresolved-dependency]"
run_hook .pkgindex/check.toml '[rules]
invalid-url = false'
expect "the url rule turned off" 0 "checked 1 manifest: 0 errors, 0 warnings" "![invalid-url]"
new_repo
run_hook .pkgindex/check.toml '[rules]
invalid-licence = false'
expect "a typo in the settings" 1 \
    '.pkgindex/check.toml:2:1: error: unknown rule id "invalid-licence" (pkgindex-check(1) lists the rules, each with its id)'

new_repo
run_hook packages/core/foo.srcinfo "$(manifest foo)" packages/core/bar.SRCINFO.bak "$(manifest bar)"
expect "misnamed manifests" 1 "packages/core/foo.srcinfo: warning: pkgindex passes this file over" \
    "packages/core/bar.SRCINFO.bak: warning: pkgindex passes this file over" "[misnamed-manifest]"

# Many files, so that pre-commit would split them across parallel calls
# were the hook not serial; the two of one name sort far apart.
new_repo
files=(packages/aaa/twin.SRCINFO "$(manifest twin)" packages/zzz/twin.SRCINFO "$(manifest twin)")
for i in $(seq 1 60); do files+=("packages/mid/p$i.SRCINFO" "$(manifest "p$i")"); done
run_hook "${files[@]}"
expect "two manifests of one name" 1 "[duplicate-name]" "checked 62 manifests: 0 errors, 2 warnings" \
    'packages/aaa/twin.SRCINFO:1:10: warning: duplicate name "twin": also in packages/zzz/twin.SRCINFO' \
    'packages/zzz/twin.SRCINFO:1:10: warning: duplicate name "twin": also in packages/aaa/twin.SRCINFO'

# The sample repository as a whole, its broken draft included.
new_repo
rm -rf "$repo/packages"
cp -a "$source/examples/sample-repo/packages" "$source/examples/sample-repo/.pkgindex" "$repo/"
git -C "$repo" add -A
hook_status=0
(cd "$repo" && pre-commit run --verbose --all-files pkgindex-check) >"$scratch/out" 2>&1 || hook_status=$?
expect "the sample repository" 0 "packages/.drafts/wip/unfinished.SRCINFO: note: pkgindex never reads this file" \
    "checked 5 manifests: 0 errors, 0 warnings"

# The real commit, through the hook pre-commit installs.
new_repo
(cd "$repo" && pre-commit install >/dev/null)
printf '%s' '{"name": "bad",}' >"$repo/packages/core/bad.SRCINFO"
git -C "$repo" add packages/core/bad.SRCINFO
if git -C "$repo" commit -q -m "a broken manifest" >"$scratch/out" 2>&1; then
    fail "git commit took a broken manifest: $(cat "$scratch/out")"
fi
[ "$(git -C "$repo" rev-list --count HEAD)" = 1 ] || fail "the broken manifest was committed"

exit $status
