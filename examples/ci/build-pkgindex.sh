#!/bin/sh
# Builds pkgindex, pkgindex-check, pkgindex-sign and pkgindex-site from a
# checkout of pkgindex's source and installs them below a prefix, which a CI can keep in
# its cache from run to run (keyed by the source's commit) and put on PATH.
#
#   build-pkgindex.sh SOURCE PREFIX
#
# When it runs as root on Debian, it first installs the build's packages
# that are missing with apt-get. The build folder is
# ${PKGINDEX_BUILD:-${TMPDIR:-/tmp}/pkgindex-build}. It exits non-zero when
# any of the four programs is not there in PREFIX/bin afterwards.
set -eu

say() { printf '%s\n' "build-pkgindex: $*" >&2; }

if [ $# -ne 2 ] || [ ! -f "$1/CMakeLists.txt" ]; then
    say "usage: build-pkgindex.sh SOURCE PREFIX (SOURCE: a checkout of pkgindex's source)"
    exit 2
fi
src=$1
prefix=$2
build=${PKGINDEX_BUILD:-${TMPDIR:-/tmp}/pkgindex-build}

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    missing=
    for pkg in cmake g++ make libsqlite3-dev nettle-dev libsodium-dev libutf8proc-dev; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $pkg"
    done
    if [ -n "$missing" ]; then
        say "installing$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        # shellcheck disable=SC2086 # one word per package
        apt-get install -y -q --no-install-recommends $missing
    fi
fi

say "building pkgindex from $src in $build, installing below $prefix"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPKGINDEX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in pkgindex pkgindex-check pkgindex-sign pkgindex-site; do
    if [ ! -x "$prefix/bin/$program" ]; then
        say "the build installed no $prefix/bin/$program"
        exit 1
    fi
done
