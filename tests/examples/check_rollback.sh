#!/usr/bin/env bash
# Never rolled back: an older signed publication, served over HTTP on
# 127.0.0.1 (python3 -m http.server), is refused by a client that remembers
# the newest index it accepted (fetch-published.sh --state, and
# pkgindex-sign verify --state under it), and the publishing job's
# check-newer.sh does not deploy an index that is not newer than the one
# the site serves, nor one whose commit is no longer the head of the
# default branch (GitHub's API played by the same server).
#
#   check_rollback.sh PKGINDEX PKGINDEX_SIGN SOURCE_DIR
set -euo pipefail
source_dir=$3
ci=$source_dir/examples/ci

scratch=$(mktemp -d)
server=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

mkdir "$scratch/bin"
ln -s "$(realpath "$1")" "$scratch/bin/pkgindex"
ln -s "$(realpath "$2")" "$scratch/bin/pkgindex-sign"
# curl, with each command line it is given written down, so that the test
# can show the token never is one of its arguments.
real_curl=$(command -v curl)
cat >"$scratch/bin/curl" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$scratch/curl-arguments"
exec "$real_curl" "\$@"
EOF
chmod +x "$scratch/bin/curl"
export PATH="$scratch/bin:$PATH"
unset GITHUB_REPOSITORY PKGINDEX_PUBLISHED_URL PKGINDEX_SECRET_KEY PKGINDEX_EXPECT_HASH GITHUB_STEP_SUMMARY GITHUB_OUTPUT
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

mkdir "$scratch/keys"
for key in a b; do
    pkgindex-sign generate --public-key "$scratch/keys/$key.pub" --secret-key "$scratch/keys/$key.key" \
        --unencrypted >/dev/null 2>&1 </dev/null
done

# publication DIR KEY: the sample repository's index, signed now with KEY
# ("-": unsigned), in DIR.
publication() {
    rm -rf "$scratch/build"
    cp -R "$source_dir/examples/sample-repo" "$scratch/build"
    rm -f "$scratch/build/ps4."*
    (cd "$scratch/build" && pkgindex >/dev/null)
    [ "$2" = - ] || (cd "$scratch/build" && pkgindex-sign sign --secret-key "$scratch/keys/$2.key" >/dev/null 2>&1)
    mkdir -p "$1"
    cp "$scratch/build/"ps4.* "$1/"
}
# The seconds a signature was made at, from its trusted comment.
signed_at() { sed -n '3s/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$1/ps4.db.minisig"; }

# Three publications, each signed at least a second after the one before:
# old, new, newest. The site serves old and new.
site=$scratch/site
publication "$site/old" a
sleep 1.1
publication "$site/new" a
sleep 1.1
publication "$scratch/newest" a
if ! [ "$(signed_at "$site/old")" -lt "$(signed_at "$site/new")" ] ||
    ! [ "$(signed_at "$site/new")" -lt "$(signed_at "$scratch/newest")" ]; then
    echo "FAIL: the three publications are not signed one after the other" >&2
    exit 1
fi
publication "$site/by-b" b
publication "$site/unsigned" -
publication "$scratch/unsigned" -
mkdir "$site/empty"
# GitHub's API: the head of the default branch of owner/repository.
head_commit=1111111111111111111111111111111111111111
mkdir -p "$site/api/repos/owner/repository/commits/heads"
printf '%s' "$head_commit" >"$site/api/repos/owner/repository/commits/heads/main"

timeout 300 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" \
    >"$scratch/server.out" 2>"$scratch/server.log" &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$scratch/server.out")
    [ -z "$port" ] || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "FAIL: the HTTP server did not start: $(cat "$scratch/server.log")" >&2
    exit 1
fi
base=http://127.0.0.1:$port
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

mkdir -p "$scratch/repository/.pkgindex" "$scratch/unkeyed"
cp "$scratch/keys/a.pub" "$scratch/repository/.pkgindex/minisign.pub"

# --- A client that remembers: after the new index, the old one is refused.
state=$scratch/client-state
# fetch-published.sh's options | folder served | status | a text of its output
client_cases=(
    "--state $state|new|0|every file is signed"
    "--state $state|new|0|every file is signed"
    "--state $state|old|1|older than allowed"
    "--state $state|new|0|every file is signed"
    "--max-age 0|old|1|older than allowed"
    "--max-age 1|old|0|every file is signed"
    "--also ps4.db|new|2|--also is \"ps4.db\""
)
for case in "${client_cases[@]}"; do
    IFS='|' read -r options folder want_status want_text <<<"$case"
    label="fetch-published $options [$folder]"
    got=0
    # shellcheck disable=SC2086 # the options are words
    (cd "$scratch/repository" && sh "$ci/fetch-published.sh" $options "$base/$folder/" "$scratch/fetched" \
        >"$scratch/out" 2>&1) || got=$?
    [ "$got" = "$want_status" ] || fail "$label: status $got, want $want_status: $(cat "$scratch/out")"
    grep -qF -- "$want_text" "$scratch/out" || fail "$label: no \"$want_text\" in: $(cat "$scratch/out")"
done
# pkgindex-sign verify --state itself, on the old files, refuses in one line
# with status 6, and the state still holds the new index's time.
cp "$state" "$scratch/verify-state" || fail "fetch-published --state wrote no state file"
got=0
(cd "$site/old" && pkgindex-sign verify --public-key "$scratch/keys/a.pub" --state "$scratch/verify-state" \
    >"$scratch/out" 2>"$scratch/err") || got=$?
[ "$got" = 6 ] || fail "pkgindex-sign verify --state on the old index: status $got, want 6: $(cat "$scratch/out" "$scratch/err")"
[ "$(wc -l <"$scratch/err")" = 1 ] || fail "pkgindex-sign verify --state on the old index: not one line: $(cat "$scratch/err")"
got=0
(cd "$site/new" && pkgindex-sign verify --public-key "$scratch/keys/a.pub" --state "$scratch/verify-state" \
    >/dev/null 2>&1) || got=$?
[ "$got" = 0 ] || fail "pkgindex-sign verify --state: the new index is refused after the old one was"
# --state without a key to read the signatures with is bad use.
got=0
(cd "$scratch/unkeyed" && sh "$ci/fetch-published.sh" --allow-unsigned --state "$state" "$base/new/" "$scratch/fetched" \
    >"$scratch/out" 2>&1) || got=$?
[ "$got" = 2 ] || fail "fetch-published --state without a key: status $got, want 2: $(cat "$scratch/out")"

# --- The publishing job: check-newer.sh on what it is about to deploy.
# folder deployed | folder served ("closed": nothing listens) | commit of the run |
# keys committed | status | deploy= | a text of its output | a text of the summary
publish_cases=(
    "old|new|$head_commit|a|0|false|not later than the one published|Not deployed"
    "new|new|$head_commit|a|0|false|not later than the one published|Not deployed"
    "newest|new|$head_commit|a|0|true|later than the published index|"
    "newest|new|2222222222222222222222222222222222222222|a|0|false|no longer the head of main|Not deployed"
    "old|empty|$head_commit|a|0|true|Nothing is published|"
    "old|by-b|$head_commit|a|0|true|does not verify|"
    "old|unsigned|$head_commit|a|0|true|does not verify|"
    "unsigned|unsigned|$head_commit|none|0|true|No signature time to compare|"
    "old|closed|$head_commit|a|1||cannot read the index published|"
)
for case in "${publish_cases[@]}"; do
    IFS='|' read -r deployed served commit keys want_status want_deploy want_text want_summary <<<"$case"
    label="check-newer [$deployed over $served, commit ${commit:0:7}]"
    if [ "$deployed" = newest ] || [ "$deployed" = unsigned ]; then folder=$scratch/$deployed; else folder=$site/$deployed; fi
    case $served in closed) url=http://127.0.0.1:$closed_port/ ;; *) url=$base/$served/ ;; esac
    repository=$scratch/repository
    [ "$keys" = a ] || repository=$scratch/unkeyed
    rm -f "$scratch/output" "$scratch/summary" "$scratch/curl-arguments"
    got=0
    (cd "$repository" && env GITHUB_SHA="$commit" GITHUB_REPOSITORY=owner/repository PKGINDEX_DEFAULT_BRANCH=main \
        GITHUB_API_URL="$base/api" GITHUB_TOKEN=token-that-must-stay-secret PKGINDEX_PUBLISHED_URL="$url" \
        GITHUB_OUTPUT="$scratch/output" GITHUB_STEP_SUMMARY="$scratch/summary" RUNNER_TEMP="$scratch" \
        sh "$ci/check-newer.sh" "$folder" >"$scratch/out" 2>&1) || got=$?
    [ "$got" = "$want_status" ] || fail "$label: status $got, want $want_status: $(cat "$scratch/out")"
    if [ -n "$want_deploy" ]; then
        [ "$(cat "$scratch/output" 2>/dev/null)" = "deploy=$want_deploy" ] \
            || fail "$label: the output is \"$(cat "$scratch/output" 2>/dev/null)\", want deploy=$want_deploy"
    elif [ -s "$scratch/output" ]; then
        fail "$label: it could not decide, yet wrote $(cat "$scratch/output")"
    fi
    grep -qF -- "$want_text" "$scratch/out" || fail "$label: no \"$want_text\" in: $(cat "$scratch/out")"
    if [ -n "$want_summary" ]; then
        if [ "$(grep -c . "$scratch/summary" 2>/dev/null)" != 1 ] || ! grep -qF -- "$want_summary" "$scratch/summary"; then
            fail "$label: the summary is not one \"$want_summary\" line: $(cat "$scratch/summary" 2>/dev/null)"
        fi
    elif [ -s "$scratch/summary" ]; then
        fail "$label: deploying, yet the summary says: $(cat "$scratch/summary")"
    fi
    ! grep -qF token-that-must-stay-secret "$scratch/curl-arguments" "$scratch/out" \
        || fail "$label: the token is on a command line or in the output"
    [ -z "$(find "$scratch" -maxdepth 1 -name 'pkgindex-newer.*')" ] || fail "$label: left its scratch folder"
done
# PKGINDEX_PUBLISHED_COPY keeps the published index that verifies, with
# the catalogue's feed state beside it, for add-catalogue.sh; nothing of
# one that does not verify.
printf 'pkgindex-site feed 1\n' >"$site/new/feed-state.txt"
for case in "new|yes" "by-b|no"; do
    IFS='|' read -r served kept <<<"$case"
    rm -rf "$scratch/copy"
    (cd "$scratch/repository" && env GITHUB_SHA="$head_commit" GITHUB_REPOSITORY=owner/repository \
        PKGINDEX_DEFAULT_BRANCH=main GITHUB_API_URL="$base/api" PKGINDEX_PUBLISHED_URL="$base/$served/" \
        GITHUB_OUTPUT="$scratch/output" PKGINDEX_PUBLISHED_COPY="$scratch/copy" RUNNER_TEMP="$scratch" \
        sh "$ci/check-newer.sh" "$scratch/newest" >"$scratch/out" 2>&1) || fail "check-newer over $served: $(cat "$scratch/out")"
    if [ "$kept" = yes ]; then
        cmp -s "$scratch/copy/ps4.db" "$site/new/ps4.db" && cmp -s "$scratch/copy/feed-state.txt" "$site/new/feed-state.txt" \
            || fail "check-newer over $served: the published ps4.db and feed state are not kept"
    elif [ -e "$scratch/copy" ]; then
        fail "check-newer over $served: kept an index that does not verify"
    fi
done
rm "$site/new/feed-state.txt"

# Without an answer from the API, nothing is decided and the run fails.
rm -f "$scratch/output"
(cd "$scratch/repository" && env GITHUB_SHA="$head_commit" GITHUB_REPOSITORY=owner/repository \
    PKGINDEX_DEFAULT_BRANCH=main GITHUB_API_URL="http://127.0.0.1:$closed_port" PKGINDEX_PUBLISHED_URL="$base/new/" \
    GITHUB_OUTPUT="$scratch/output" sh "$ci/check-newer.sh" "$scratch/newest" >"$scratch/out" 2>&1) && got=0 || got=$?
[ "$got" = 1 ] || fail "check-newer with the API out of reach: status $got, want 1: $(cat "$scratch/out")"
[ ! -s "$scratch/output" ] || fail "check-newer with the API out of reach decided: $(cat "$scratch/output")"

exit "$status"
