#!/bin/sh
# Decides whether the publishing job deploys the index it has just signed,
# so that the site never goes back to an older index: a run of an older
# commit that finishes late, or a re-run of an old run.
#
#   check-newer.sh FOLDER
#
# FOLDER is what the job is about to deploy (prepare-pages.sh's folder).
# It deploys only when both hold:
#   - this run's commit (GITHUB_SHA) is still the head of the default
#     branch, as GitHub's API says now (GET /repos/OWNER/NAME/commits/
#     heads/BRANCH, with the job's token, which reads the repository);
#   - FOLDER's ps4.db.minisig was signed later than the one the site
#     serves: the published index is downloaded and verified with the
#     committed keys (fetch-published.sh), and its trusted comment's
#     timestamp: is compared with this one's.
# Nothing published yet, or a published index that does not verify (it is
# broken for clients, so replacing it is a repair), leaves the commit check
# alone to decide; so does an index published unsigned, which has no
# timestamp to compare.
#
# Environment:
#   GITHUB_SHA               this run's commit (required)
#   GITHUB_REPOSITORY        owner/name (required)
#   PKGINDEX_DEFAULT_BRANCH  the default branch's name (required)
#   GITHUB_OUTPUT            receives deploy=true or deploy=false (required)
#   GITHUB_STEP_SUMMARY      receives the reason when it does not deploy
#   GITHUB_API_URL           GitHub's API (default https://api.github.com)
#   GITHUB_TOKEN             a token that can read the repository; it goes
#                            to curl through standard input, never as an
#                            argument (a public repository needs none)
#   PKGINDEX_PUBLISHED_URL   the folder that serves the index, when it is not
#                            the repository's Pages site (pages-address.sh)
#   PKGINDEX_KEYS_DIR        the committed public keys (default .pkgindex)
#   PKGINDEX_PUBLISHED_COPY  a folder that receives the published index it
#                            downloaded when that verifies: ps4.db, and the
#                            catalogue's feed-state.txt when the site has
#                            one, for add-catalogue.sh --previous; left
#                            absent when nothing verifying is published
#
# Exit status: 0 decided (deploy=... written; not deploying is no failure:
# the summary says why); 1 it cannot decide (the API or the site cannot be
# read), so nothing may be deployed; 2 bad use.
set -eu

say() { printf '%s\n' "check-newer: $*" >&2; }

if [ $# -ne 1 ]; then
    say "usage: check-newer.sh FOLDER"
    exit 2
fi
folder=$1
for name in GITHUB_SHA GITHUB_REPOSITORY PKGINDEX_DEFAULT_BRANCH GITHUB_OUTPUT; do
    eval "value=\${$name:-}"
    if [ -z "$value" ]; then
        say "$name is not set: run this in the publishing job of build-index.yml, or set it as that job does"
        exit 2
    fi
done
case $GITHUB_SHA in
    *[!0-9a-f]*) sha_ok=no ;;
    *) if [ "${#GITHUB_SHA}" -eq 40 ]; then sha_ok=yes; else sha_ok=no; fi ;;
esac
if [ "$sha_ok" = no ]; then
    say "GITHUB_SHA is not a full commit"
    exit 2
fi
if [ -L "$folder/ps4.db" ] || [ ! -f "$folder/ps4.db" ]; then
    say "no ps4.db in $folder: gather the index with prepare-pages.sh first"
    exit 2
fi
here=$(dirname "$0")
api=${GITHUB_API_URL:-https://api.github.com}
api=${api%/}

scratch=$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/pkgindex-newer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

decide() {
    printf 'deploy=%s\n' "$1" >>"$GITHUB_OUTPUT"
}
# Not deploying: one line in the log and in the run's summary.
refuse() {
    printf '%s\n' "Not deployed: $*"
    if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then
        printf '%s\n\n' "**Not deployed**: $*" >>"$GITHUB_STEP_SUMMARY"
    fi
    decide false
    exit 0
}

# The seconds of a signature's trusted comment, or nothing when it holds none.
tab=$(printf '\t')
signed_at() {
    [ -f "$1" ] || return 0
    sed -n "3s/^trusted comment: timestamp:\\([0-9]\\{1,18\\}\\)$tab.*/\\1/p" "$1"
}

# --- Is this run's commit still the head of the default branch?
# A branch name in a URL path: the characters git allows that a URL gives
# a meaning of its own, escaped.
branch=$(printf '%s' "$PKGINDEX_DEFAULT_BRANCH" | sed 's/%/%25/g; s/#/%23/g; s/&/%26/g; s/+/%2B/g; s/;/%3B/g; s/=/%3D/g')
code=0
{
    if [ -n "${GITHUB_TOKEN:-}" ]; then printf 'header = "Authorization: Bearer %s"\n' "$GITHUB_TOKEN"; fi
} | curl --silent --show-error --proto '=http,https' --connect-timeout 20 --max-time 60 --retry 2 \
    --config - --header 'Accept: application/vnd.github.sha' \
    --output "$scratch/tip" --write-out '%{http_code}' \
    "$api/repos/$GITHUB_REPOSITORY/commits/heads/$branch" >"$scratch/code" || code=$?
if [ "$code" -ne 0 ] || [ "$(cat "$scratch/code")" != 200 ]; then
    say "cannot ask $api for the head of $PKGINDEX_DEFAULT_BRANCH (curl status $code, HTTP $(cat "$scratch/code")): nothing is deployed; run the workflow again"
    exit 1
fi
tip=$(head -c 41 "$scratch/tip")
case $tip in
    *[!0-9a-f]*) tip_ok=no ;;
    *) if [ "${#tip}" -eq 40 ]; then tip_ok=yes; else tip_ok=no; fi ;;
esac
if [ "$tip_ok" = no ]; then
    say "$api did not answer with a commit for the head of $PKGINDEX_DEFAULT_BRANCH: nothing is deployed; run the workflow again"
    exit 1
fi
if [ "$tip" != "$GITHUB_SHA" ]; then
    refuse "this run's commit $GITHUB_SHA is no longer the head of $PKGINDEX_DEFAULT_BRANCH ($tip is); the run of that commit publishes its index."
fi

# --- Was this index signed later than the published one?
mine=$(signed_at "$folder/ps4.db.minisig")
url=$(sh "$here/pages-address.sh") || exit 2
status=0
sh "$here/fetch-published.sh" --allow-unsigned --also feed-state.txt "$url" "$scratch/published" \
    >"$scratch/fetched" 2>"$scratch/why" || status=$?
case $status in
    0)
        published=$(signed_at "$scratch/published/ps4.db.minisig")
        copy=${PKGINDEX_PUBLISHED_COPY:-}
        if [ -n "$copy" ]; then
            mkdir -p "$copy"
            mv "$scratch/published/ps4.db" "$copy/"
            [ ! -f "$scratch/published/feed-state.txt" ] || mv "$scratch/published/feed-state.txt" "$copy/"
        fi
        ;;
    3)
        echo "Nothing is published at $url yet: deploying."
        decide true
        exit 0
        ;;
    1)
        # Broken for every client as it is: this index, of the head, repairs it.
        echo "The index published at $url does not verify ($(tr '\n' ' ' <"$scratch/why")): deploying this one in its place."
        decide true
        exit 0
        ;;
    *)
        cat "$scratch/why" >&2
        say "cannot read the index published at $url (fetch-published status $status): nothing is deployed; run the workflow again"
        exit 1
        ;;
esac
if [ -z "$mine" ] || [ -z "$published" ]; then
    echo "No signature time to compare (this index or the published one is unsigned): deploying the head of $PKGINDEX_DEFAULT_BRANCH."
    decide true
    exit 0
fi
if [ "$mine" -le "$published" ]; then
    refuse "this index was signed at $mine (seconds since 1970), not later than the one published at $url ($published); the site keeps the newer one."
fi
echo "Signed at $mine, later than the published index ($published), and $GITHUB_SHA is the head of $PKGINDEX_DEFAULT_BRANCH: deploying."
decide true
