#!/bin/sh
# Writes the reviewer's summary of a pull request: the problems of its
# manifests and what merging it would change in the index clients download
# (`pkgindex-check --summary`), appended to the run's summary page.
#
#   summarise-pull-request.sh
#
# Run it in the repository folder, with pkgindex, pkgindex-check and
# pkgindex-sign on PATH. It leaves the folder as it is: the manifests are
# copied (a copy, not a link, so that the checker sees the tree where it
# stands) into a scratch folder beside the index as published, and the
# checker runs there.
#
# Environment:
#   GITHUB_STEP_SUMMARY     the file the report is appended to (required)
#   PKGINDEX_PUBLISHED_URL  the folder that serves the published index;
#                           default: the repository's GitHub Pages address,
#                           from GITHUB_REPOSITORY (owner/name)
#   PKGINDEX_KEYS_DIR       the committed public keys (default .pkgindex),
#                           as for fetch-published.sh; each one this change
#                           adds, replaces or removes, compared with those
#                           published beside the index, heads the summary
#
# The published files are checked first (fetch-published.sh), the files of
# one publication or none: ps4.hash against ps4.db, and the signatures
# when a public key is committed (a repository that commits none publishes
# unsigned, and the summary says the signatures were not checked). An
# index that does not verify is not compared with: the summary says why and
# lists the problems alone. When nothing is published yet, the summary
# says so and every package shows as added. The exit status is 0 unless the
# summary cannot be written: whether the manifests pass is the check's
# business, not this report's.
set -eu

say() { printf '%s\n' "summarise-pull-request: $*" >&2; }

summary=${GITHUB_STEP_SUMMARY:-}
if [ -z "$summary" ]; then
    say "GITHUB_STEP_SUMMARY names no file to write the summary to"
    exit 2
fi
case $summary in /*) ;; *) summary=$(pwd)/$summary ;; esac
if [ ! -d packages ] || [ -L packages ]; then
    say "no packages/ folder in $(pwd): run this in the repository folder"
    exit 2
fi

url=${PKGINDEX_PUBLISHED_URL:-}
if [ -z "$url" ] && [ -n "${GITHUB_REPOSITORY:-}" ]; then
    # GitHub Pages: https://OWNER.github.io/NAME/, or the site's root for the
    # repository named OWNER.github.io. A custom domain needs the variable.
    owner=$(printf '%s' "${GITHUB_REPOSITORY%%/*}" | tr '[:upper:]' '[:lower:]')
    name=${GITHUB_REPOSITORY#*/}
    if [ "$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')" = "$owner.github.io" ]; then
        url=https://$owner.github.io/
    else
        url=https://$owner.github.io/$name/
    fi
fi

here=$(dirname "$0")
scratch=$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/pkgindex-summary.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/repository"
cp -RP packages "$scratch/repository/packages"

# One paragraph before the checker's report, saying what it compares with.
note() {
    printf '%s\n\n' "$*" >>"$summary"
}

if [ -z "$url" ]; then
    note "No published index to compare with (set PKGINDEX_PUBLISHED_URL): the problems alone."
else
    status=0
    PKGINDEX_KEYS_DIR=${PKGINDEX_KEYS_DIR:-.pkgindex} \
        sh "$here/fetch-published.sh" --allow-unsigned "$url" "$scratch/published" >"$scratch/fetched" 2>"$scratch/why" || status=$?
    # The reason in the log as it is, and on one line for the Markdown
    # paragraph, its markup characters escaped.
    cat "$scratch/why" >&2
    reason=$(sed 's/^fetch-published: //' "$scratch/why" | tr '\n' ' ' | sed 's/ *$//')
    why=$(printf '%s' "$reason" | sed 's/[][\\`*_<>|#]/\\&/g')
    case $status in
        0)
            cp "$scratch/published/ps4.db" "$scratch/repository/ps4.db"
            note "Compared with the index published at <$url>: $(cat "$scratch/fetched")."
            ;;
        3)
            note "nothing published yet: every package is new"
            # An index of no package to compare with, so that every one shows as added.
            mkdir -p "$scratch/empty/packages"
            (cd "$scratch/empty" && pkgindex >/dev/null)
            cp "$scratch/empty/ps4.db" "$scratch/repository/ps4.db"
            ;;
        1)
            note "**The index published at <$url> does not verify** ($why), so the changes are not shown:" \
                "they would be measured against data that cannot be trusted. The problems alone follow."
            printf '%s\n' "::warning::the index published at $url does not verify: $reason"
            ;;
        *)
            note "The index published at <$url> could not be read ($why): the problems alone follow."
            printf '%s\n' "::warning::the index published at $url could not be read: $reason"
            ;;
    esac
fi

# The trusted keys: the committed ones beside the manifests, and those
# published beside the index, so that the summary shows first each key this
# change adds, replaces or removes. A static site lists no folder: the
# names asked for are the committed ones, those the published catalogue
# names (data/meta.json), and minisign.pub. They are compared even when
# the index does not verify with the committed keys: a pull request that
# replaces the key is just that case. Nothing published yet: every
# committed key is new. Nothing read: the keys are not compared.
keys_dir=${PKGINDEX_KEYS_DIR:-.pkgindex}
mkdir "$scratch/repository/.pkgindex" "$scratch/published-keys"
# The review rules' settings, which pkgindex-check reads there: a link or
# a special file is copied as it stands (never read), and the check
# refuses it as it would in the repository.
if [ ! -L .pkgindex ] && { [ -e .pkgindex/check.toml ] || [ -L .pkgindex/check.toml ]; }; then
    cp -RP .pkgindex/check.toml "$scratch/repository/.pkgindex/check.toml"
fi
names=minisign.pub
for key in "$keys_dir"/*.pub; do
    [ -e "$key" ] || [ -L "$key" ] || continue
    cp -P "$key" "$scratch/repository/.pkgindex/"
    names="$names ${key##*/}"
done
# fetch_key NAME OUTPUT: downloads NAME beside the published index, small
# and bounded in time, and prints the HTTP status.
fetch_key() {
    curl --silent --location --proto '=http,https' --proto-redir '=http,https' --connect-timeout 20 \
        --max-time 60 --max-filesize 65536 --output "$2" --write-out '%{http_code}' "${url%/}/$1?keys=$$"
}
compare_keys=no
case ${status:-none} in
    0 | 1)
        compare_keys=yes
        if [ "$(fetch_key data/meta.json "$scratch/meta.json" 2>/dev/null)" = 200 ]; then
            names="$names $(grep -o '"file":"[A-Za-z0-9._+@-]*\.pub"' "$scratch/meta.json" | sed 's/^"file":"//; s/"$//')"
        fi
        # shellcheck disable=SC2086 # the names are words: none holds a blank
        for name in $(printf '%s\n' $names | sort -u); do
            case $name in *[!A-Za-z0-9._+@-]* | -*) continue ;; esac
            code=$(fetch_key "$name" "$scratch/published-keys/$name" 2>/dev/null) || code=000
            case $code in
                200) ;;
                404 | 410) rm -f "$scratch/published-keys/$name" ;;
                *)
                    compare_keys=no
                    note "The published keys could not be read (${url%/}/$name: HTTP $code): the trusted keys are not compared."
                    break
                    ;;
            esac
        done
        ;;
    3) compare_keys=yes ;;
esac
set --
[ "$compare_keys" = no ] || set -- --published-keys="$scratch/published-keys"

# Problems (status 1) are the check step's business; the report shows them.
# Any other failure means the report is missing, and the step says so.
status=0
(cd "$scratch/repository" && pkgindex-check --quiet --summary="$summary" "$@" >/dev/null) || status=$?
case $status in
    0 | 1) ;;
    *) say "pkgindex-check could not write the summary (status $status)"; exit "$status" ;;
esac
