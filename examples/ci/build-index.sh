#!/bin/sh
# Builds the index of a PS4 package repository in CI and checks it.
#
#   build-index.sh [PKGINDEX_SOURCE]
#
# Environment, all optional:
#   PKGINDEX_CHECK_FORMAT  how pkgindex-check reports problems: gcc (the
#                          default, one line each), json, github (workflow
#                          commands, shown by GitHub Actions as annotations on
#                          the files' lines) or sarif
#   PKGINDEX_CHECK_STRICT  1: warnings (a duplicate name, a stale row, ...)
#                          stop the job as errors do; 0 (the default): not
#   PKGINDEX_CHECK_REPORT  a file for the checker's report instead of
#                          standard output, where the transcript also goes
#                          (for json and sarif)
#   PKGINDEX_BUILD         where pkgindex is built (default
#                          ${TMPDIR:-/tmp}/pkgindex-build)
#
# Run it in the repository folder (the one that holds packages/). It uses
# the pkgindex and pkgindex-check found on PATH (for example from the
# Debian package); when there is no pkgindex, it builds and installs the
# programs from PKGINDEX_SOURCE, a checkout of pkgindex's source, with that
# checkout's build-pkgindex.sh (below PKGINDEX_BUILD/installed), which
# installs the build's Debian packages with apt-get first when it runs as
# root. A pkgindex
# without its pkgindex-check stops it: the index is never built unchecked.
# Then it:
#   1. lists every broken manifest (pkgindex-check) and stops if there is one
#      (or, when strict, if there is any warning);
#   2. runs pkgindex, which writes ps4.db, ps4.flat and ps4.hash;
#   3. checks ps4.hash against ps4.db with sha512sum, as clients do.
# It exits non-zero at the first problem, so the CI job fails and nothing
# is published.
set -eu

say() { printf '%s\n' "build-index: $*" >&2; }

# The checker's options, settled before the build so that a typo fails at
# once. The defaults pass nothing, so an older pkgindex-check still runs.
check_options=
case ${PKGINDEX_CHECK_FORMAT:-gcc} in
    gcc) ;;
    json | github | sarif) check_options="--format=$PKGINDEX_CHECK_FORMAT" ;;
    *) say "PKGINDEX_CHECK_FORMAT is \"$PKGINDEX_CHECK_FORMAT\": use gcc, json, github or sarif"; exit 2 ;;
esac
case ${PKGINDEX_CHECK_STRICT:-0} in
    0) ;;
    1) check_options="$check_options --strict" ;;
    *) say "PKGINDEX_CHECK_STRICT is \"$PKGINDEX_CHECK_STRICT\": use 1 or 0"; exit 2 ;;
esac

if command -v pkgindex >/dev/null 2>&1; then
    pkgindex=$(command -v pkgindex)
    pkgindex_check=$(command -v pkgindex-check || true)
else
    src=${1:-}
    if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
        say "no pkgindex on PATH; give the folder of pkgindex's source as the first argument"
        exit 2
    fi
    # Built and installed by the same script the workflow builds with
    # (it installs the build's Debian packages first when run as root).
    prefix=${PKGINDEX_BUILD:-${TMPDIR:-/tmp}/pkgindex-build}/installed
    sh "$src/examples/ci/build-pkgindex.sh" "$src" "$prefix"
    pkgindex=$prefix/bin/pkgindex
    pkgindex_check=$prefix/bin/pkgindex-check
fi

if [ -z "$pkgindex_check" ] || [ ! -x "$pkgindex_check" ]; then
    say "cannot run the check: no pkgindex-check beside $pkgindex (install the pkgindex package that ships it, or" \
        "put it on PATH); the index is not built unchecked"
    exit 2
fi

if [ ! -d packages ]; then
    say "no packages/ folder in $(pwd): run this in the repository folder"
    exit 2
fi

status=0
# shellcheck disable=SC2086 # one word per option
if [ -n "${PKGINDEX_CHECK_REPORT:-}" ]; then
    "$pkgindex_check" $check_options >"$PKGINDEX_CHECK_REPORT" || status=$?
    [ "$status" -eq 0 ] || say "pkgindex-check found problems (status $status): see $PKGINDEX_CHECK_REPORT"
else
    "$pkgindex_check" $check_options || status=$?
fi
[ "$status" -eq 0 ] || exit "$status"

"$pkgindex"

echo "$(cat ps4.hash)  ps4.db" | sha512sum -c -
say "ps4.db, ps4.flat and ps4.hash are ready in $(pwd)"
