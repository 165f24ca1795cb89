#!/bin/sh
# Prints the address of the folder that serves a repository's published
# index, with a slash at the end.
#
#   pages-address.sh
#
# Environment:
#   PKGINDEX_PUBLISHED_URL  that address, when it is not the repository's
#                           GitHub Pages site (a custom domain, another host)
#   GITHUB_REPOSITORY       owner/name, for the Pages address otherwise:
#                           https://OWNER.github.io/NAME/, or the site's root
#                           for the repository named OWNER.github.io
#
# Exit status: 0 printed; 2 neither variable is set.
set -eu

url=${PKGINDEX_PUBLISHED_URL:-}
if [ -n "$url" ]; then
    printf '%s/\n' "${url%/}"
    exit 0
fi
repository=${GITHUB_REPOSITORY:-}
case $repository in
    ?*/?*) ;;
    *)
        printf '%s\n' "pages-address: set PKGINDEX_PUBLISHED_URL to the folder that serves ps4.db, or GITHUB_REPOSITORY to owner/name" >&2
        exit 2
        ;;
esac
owner=$(printf '%s' "${repository%%/*}" | tr '[:upper:]' '[:lower:]')
name=${repository#*/}
if [ "$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')" = "$owner.github.io" ]; then
    printf '%s\n' "https://$owner.github.io/"
else
    printf '%s\n' "https://$owner.github.io/$name/"
fi
