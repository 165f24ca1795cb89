#!/bin/sh
# Records what a pkgindex build writes, so that two builds can be held
# byte for byte against each other after a change meant to keep every
# output as it was.
#
#   compare_outputs.sh record PKGINDEX OUT [REPO]
#       runs PKGINDEX on a few small broken and unusual repositories made
#       here, and, when REPO is given (a generated benchmark tree), on REPO
#       fresh and then again on top (an update). For each run OUT/<case>/
#       gets the transcript less its first line (which holds the start
#       time), standard error, the exit status, and ps4.db, ps4.flat and
#       ps4.hash as the run left them (or a note that one is absent).
#   compare_outputs.sh diff OUT1 OUT2
#       compares two records; status 0 when they are the same.
#
# Files below REPO other than ps4.db, ps4.db-journal, ps4.flat and
# ps4.hash are never written.
set -eu

usage() {
    echo "usage: compare_outputs.sh record PKGINDEX OUT [REPO]" >&2
    echo "       compare_outputs.sh diff OUT1 OUT2" >&2
    exit 2
}

manifest() { # name version upstream [trailing text inside the object]
    printf '{"name":"%s","version":"%s","upstream":%s,"description":"d","groups":[],"url":"u","license":["MIT"],"depends":["x","y"],"optional_depends":[],"_make_depends":[],"provides":[],"conflicts":[],"replaces":[],"_maintainers":[]%s}' \
        "$1" "$2" "$3" "${4:-}"
}

# A name of about `2` kilobytes, distinct per `1`.
long_name() {
    printf 'pkg-%s-' "$1"
    i=0
    while [ "$i" -lt "$2" ]; do
        printf '%01024d' 0
        i=$((i + 1))
    done
}

# run_case TOOL DIR OUT: one run in DIR, recorded in OUT.
run_case() {
    mkdir -p "$3"
    status=0
    (cd "$2" && "$1" >"$3/stdout.full" 2>"$3/stderr") || status=$?
    echo "$status" >"$3/status"
    sed 1d "$3/stdout.full" >"$3/stdout"
    rm -f "$3/stdout.full"
    for f in ps4.db ps4.flat ps4.hash; do
        if [ -f "$2/$f" ]; then
            cp "$2/$f" "$3/$f"
        elif [ -e "$2/$f" ]; then
            echo "not a regular file" >"$3/$f.absent"
        else
            echo "absent" >"$3/$f.absent"
        fi
    done
    # Anything else a run left beside its outputs.
    (cd "$2" && ls -A) >"$3/listing"
}

record() {
    tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    mkdir -p "$2"
    out=$(cd "$2" && pwd)
    repo=${3:-}
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT

    # A manifest with a trailing comma, over the files of an earlier run.
    d=$scratch/trailing-comma
    mkdir -p "$d/packages/a" "$d/packages/b"
    manifest a 1 1 >"$d/packages/a/a.SRCINFO"
    manifest b 1 2 >"$d/packages/b/b.SRCINFO"
    (cd "$d" && "$tool" >/dev/null)
    manifest b 2 2 ',' >"$d/packages/b/b.SRCINFO"
    run_case "$tool" "$d" "$out/trailing-comma"

    # A folder where ps4.flat belongs.
    d=$scratch/flat-folder
    mkdir -p "$d/packages/a" "$d/ps4.flat"
    manifest a 1 1 >"$d/packages/a/a.SRCINFO"
    run_case "$tool" "$d" "$out/flat-folder"

    # Names longer than any buffer a run may keep them in: 300 of about
    # 2 KiB, over a longer ps4.flat of an earlier run; then the last one
    # the walk meets broken, so that the run stops at the end of the walk.
    d=$scratch/long-names
    mkdir -p "$d/packages"
    n=0
    while [ "$n" -lt 300 ]; do
        mkdir -p "$d/packages/c$((n % 7))"
        manifest "$(long_name "$n" 2)" 1 "$n" >"$d/packages/c$((n % 7))/p$n.SRCINFO"
        n=$((n + 1))
    done
    long_name old 900 >"$d/ps4.flat"
    run_case "$tool" "$d" "$out/long-names"
    last=$(tail -n 1 "$d/ps4.flat" | cut -d- -f2)
    manifest "$(long_name "$last" 2)" 2 "$last" ',' >"$d/packages/c$((last % 7))/p$last.SRCINFO"
    run_case "$tool" "$d" "$out/long-names-broken"

    # An empty repository.
    d=$scratch/empty
    mkdir -p "$d/packages"
    run_case "$tool" "$d" "$out/empty"

    if [ -n "$repo" ]; then
        rm -f "$repo/ps4.db" "$repo/ps4.db-journal" "$repo/ps4.flat" "$repo/ps4.hash"
        run_case "$tool" "$repo" "$out/bench-fresh"
        run_case "$tool" "$repo" "$out/bench-update"
        rm -f "$repo/ps4.db" "$repo/ps4.db-journal" "$repo/ps4.flat" "$repo/ps4.hash"
    fi
}

[ $# -ge 1 ] || usage
case $1 in
record)
    if [ $# -lt 3 ] || [ $# -gt 4 ]; then usage; fi
    shift
    record "$@"
    ;;
diff)
    [ $# -eq 3 ] || usage
    diff -r "$2" "$3" && echo "compare_outputs.sh: the same, byte for byte"
    ;;
*) usage ;;
esac
