#!/bin/sh
# Adds the catalogue page of the index (pkgindex-site) to the folder that is
# published, so that the repository's users can browse its packages at the
# site's address, deployed in the same piece as the index it describes.
#
#   add-catalogue.sh [--previous DIR] FOLDER
#
# Run it after prepare-pages.sh, with pkgindex-site on PATH. The page is
# written from FOLDER's own ps4.db, the one clients download, and, when
# FOLDER holds signatures and the committed public keys (*.pub) beside it,
# shows each key's id and the commands that verify the signatures with it. It adds index.html, its scripts and style, and data/ to FOLDER and
# replaces nothing that is already there. Run from the repository's folder,
# its .pkgindex/site.toml (the page's title and description) is read too.
#
# The page's feed (feed.xml) gets an entry for what this index adds and
# updates. DIR holds what was published before (check-newer.sh's
# PKGINDEX_PUBLISHED_COPY): its ps4.db, compared with, and its
# feed-state.txt, whose entries are kept. Without --previous, or without
# a ps4.db in DIR (nothing published, or nothing that verifies), the entry
# is the first publication's. When PKGINDEX_PUBLISHED_URL or
# GITHUB_REPOSITORY is set, the feed is given the site's address
# (pages-address.sh) as its id.
# Exit status: 0 added; 1 pkgindex-site refused ps4.db or a name is taken;
# 2 bad use.
set -eu

say() { printf '%s\n' "add-catalogue: $*" >&2; }

usage="usage: add-catalogue.sh [--previous DIR] FOLDER"
previous=
case ${1:-} in
    --previous)
        if [ $# -lt 2 ]; then say "$usage"; exit 2; fi
        previous=$2
        shift 2
        ;;
    --previous=*) previous=${1#*=}; shift ;;
esac
if [ $# -ne 1 ]; then
    say "$usage"
    exit 2
fi
pages=$1
if [ -L "$pages/ps4.db" ] || [ ! -f "$pages/ps4.db" ]; then
    say "no ps4.db in $pages (or not a regular file): gather the index with prepare-pages.sh first"
    exit 2
fi

# pkgindex-site's options for the feed, as absolute paths: it runs in FOLDER.
set --
if [ -n "$previous" ] && [ -f "$previous/ps4.db" ] && [ ! -L "$previous/ps4.db" ]; then
    previous=$(cd "$previous" && pwd)
    set -- --previous "$previous/ps4.db"
    if [ -f "$previous/feed-state.txt" ] && [ ! -L "$previous/feed-state.txt" ]; then
        set -- "$@" --previous-feed "$previous/feed-state.txt"
    fi
fi
if [ -n "${PKGINDEX_PUBLISHED_URL:-}${GITHUB_REPOSITORY:-}" ]; then
    set -- "$@" --site-url "$(sh "$(dirname "$0")/pages-address.sh")"
fi

# Written beside, then moved in, so that FOLDER never holds half a page.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pkgindex-site runs in FOLDER, where .pkgindex/ is not published: it is
# given the repository's configuration by name (never through a link).
if [ -d .pkgindex ] && [ ! -L .pkgindex ] && { [ -e .pkgindex/site.toml ] || [ -L .pkgindex/site.toml ]; }; then
    set -- "$@" --config "$PWD/.pkgindex/site.toml"
fi
if ! (cd "$pages" && pkgindex-site --output "$work/site" "$@" >/dev/null); then
    say "pkgindex-site could not write the catalogue of $pages/ps4.db"
    exit 1
fi
# The marker that lets pkgindex-site replace its own folder stays out of
# the published one.
rm -f "$work/site/.pkgindex-site"
for entry in "$work/site"/*; do
    name=${entry##*/}
    if [ -e "$pages/$name" ] || [ -L "$pages/$name" ]; then
        say "$pages/$name is there already; the catalogue replaces nothing that is published"
        exit 1
    fi
done
for entry in "$work/site"/*; do
    mv "$entry" "$pages/"
done
say "the catalogue page is in $pages/index.html"
