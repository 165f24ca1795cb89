#!/bin/sh
# Stops a job of build-index.yml at once, with one line, until the
# repository says which pkgindex to build: the first step of every job.
#
#   check-settings.sh
#
# The workflow cannot run this file before it has checked pkgindex out,
# and the checkout is what the settings name, so each job's first step
# holds these lines as they are (the test ci_settings runs both).
#
# Environment (the repository variables, empty when unset):
#   PKGINDEX_REPOSITORY  the owner/name of the pkgindex repository
#   PKGINDEX_REF         the commit of pkgindex to build, in full
#
# Exit status: 0 both are set and PKGINDEX_REF is a full commit; 1 they
# are not, with one line on standard output, as a GitHub error annotation.
set -eu

# The values as typed, each byte outside a harmless set shown as "?", so
# the message stays one line and is never read as a workflow command.
shown() { printf '%s' "$1" | tr -c 'A-Za-z0-9._/^~-' '?'; }
where="in Settings > Secrets and variables > Actions > Variables"
repository=${PKGINDEX_REPOSITORY:-}
ref=${PKGINDEX_REF:-}
if [ -z "$repository" ] || [ -z "$ref" ]; then
    echo "::error::set the repository variables PKGINDEX_REPOSITORY (the owner/name of the pkgindex repository) and PKGINDEX_REF (the full commit of pkgindex to build) $where; until both are set, nothing is built"
    exit 1
fi
case $repository in
    *[!A-Za-z0-9._/-]* | */*/*) owner_name=no ;;
    ?*/?*) owner_name=yes ;;
    *) owner_name=no ;;
esac
if [ "$owner_name" = no ]; then
    echo "::error::PKGINDEX_REPOSITORY is \"$(shown "$repository")\", not OWNER/NAME: set it to the owner/name of the pkgindex repository $where"
    exit 1
fi
# A tag or a branch can be moved to other code, which would then build and
# run beside the signing key; a commit cannot.
case $ref in
    *[!0-9a-f]*) commit=no ;;
    *) if [ "${#ref}" -eq 40 ]; then commit=yes; else commit=no; fi ;;
esac
if [ "$commit" = no ]; then
    echo "::error::PKGINDEX_REF is \"$(shown "$ref")\", not a full commit: a tag or a branch can be moved to other code, which would then run beside the signing key; set it $where to the 40 hexadecimal digits that \`git rev-parse TAG^{commit}\` prints for the release"
    exit 1
fi
