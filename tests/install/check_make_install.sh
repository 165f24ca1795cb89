#!/usr/bin/env bash
# `make install`, `make uninstall` and a CPack build, as a packager drives
# them, from a release build of their own (BUILD=WORK_DIR, kept between
# runs so that a rerun only rebuilds what changed) configured with
# non-default GNUInstallDirs folders. Every file lands in a scratch root;
# the folders under /usr that a stray uninstall without DESTDIR could reach
# (/usr/libexec/pkgindex-test, /usr/pkgindex-test-man, ...) belong to no
# package.
#
#   check_make_install.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1
work=$2
release=$work/release
# Nothing from an outer `make` (its DESTDIR or PREFIX, its -s) reaches ours.
unset DESTDIR MAKEFLAGS MFLAGS MAKELEVEL

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mk() { make --no-print-directory -C "$source" BUILD="$work" JOBS=2 "$@"; }

bindir=libexec/pkgindex-test
mandir=pkgindex-test-man
datadir=share/pkgindex-test
cmake -S "$source" -B "$release" -DCMAKE_BUILD_TYPE=Release -DPKGINDEX_TESTS=OFF \
    -DCMAKE_INSTALL_BINDIR=$bindir -DCMAKE_INSTALL_MANDIR=$mandir -DCMAKE_INSTALL_DATADIR=$datadir >/dev/null
rm -rf "$release/installed"

ours=("$bindir/pkgindex" "$bindir/pkgindex-check" "$bindir/pkgindex-sign" "$bindir/pkgindex-site"
      "$mandir/man1/pkgindex.1.gz" "$mandir/man1/pkgindex-check.1.gz" "$mandir/man1/pkgindex-sign.1.gz"
      "$mandir/man1/pkgindex-site.1.gz" "$datadir/bash-completion/completions/pkgindex-check"
      "$datadir/bash-completion/completions/pkgindex-sign" "$datadir/bash-completion/completions/pkgindex-site"
      "$datadir/pkgindex/srcinfo.schema.json")
# FILES_UNDER ROOT: every file below ROOT, one path (relative to it) a line, sorted.
files_under() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
expect_files() { # ROOT WHAT PATH...
    local root=$1 what=$2; shift 2
    local want; want=$(printf '%s\n' "$@" | LC_ALL=C sort)
    [ "$(files_under "$root")" = "$want" ] || fail "$what: below $root:
$(files_under "$root")
expected:
$want"
}
expect_nothing_removed() { # OUTPUT WHAT
    grep -q '^uninstall: nothing to remove' <<<"$1" && ! grep -q '^-- ' <<<"$1" \
        || fail "$2: make uninstall said:
$1"
}

# Nothing installed yet from this build: nothing to remove, and that is no failure.
out=$(mk -s uninstall) || fail "make uninstall with nothing installed failed"
expect_nothing_removed "$out" "before any install"

# A staged install lands in the configured folders, and the programs run from there.
root=$scratch/stage
mkdir -p "$root/usr/$bindir"
echo "not ours" >"$root/usr/$bindir/neighbour"
mk -s install DESTDIR="$root" PREFIX=/usr >/dev/null || fail "make install DESTDIR=$root PREFIX=/usr failed"
expect_files "$root" "after make install" "${ours[@]/#/usr/}" "usr/$bindir/neighbour"
"$root/usr/$bindir/pkgindex-check" --version >/dev/null || fail "the installed pkgindex-check does not run"
cp -a "$source/examples/sample-repo" "$scratch/repo"
(cd "$scratch/repo" && "$root/usr/$bindir/pkgindex" >/dev/null) || fail "the installed pkgindex failed on the sample"

# The same PREFIX without the DESTDIR, or another PREFIX, is another place:
# nothing of the staged install is theirs to remove.
for args in "PREFIX=/usr" "DESTDIR=" "DESTDIR=$scratch PREFIX=/usr" "DESTDIR=$root"; do
    # shellcheck disable=SC2086
    out=$(mk -s uninstall $args) || fail "make uninstall $args failed"
    expect_nothing_removed "$out" "make uninstall $args after a staged install"
done
expect_files "$root" "after make uninstall elsewhere" "${ours[@]/#/usr/}" "usr/$bindir/neighbour"

# A CPack build rewrites CMake's install_manifest.txt with the package's
# paths; the record of the staged install is not the manifest, and survives.
rm -f "$release"/*.deb
out=$(cd "$release" && cpack -G DEB 2>&1) || fail "cpack failed: $out"
debs=("$release"/pkgindex_*.deb)
[ -f "${debs[0]}" ] || fail "cpack wrote no package"
deb=${debs[0]}
out=$(mk -s uninstall PREFIX=/usr) || fail "make uninstall PREFIX=/usr after cpack failed"
expect_nothing_removed "$out" "make uninstall PREFIX=/usr after cpack"

# The staged install is removed with its own DESTDIR and PREFIX (spelled
# differently), but a file changed since, as a package manager's copy
# would be, is kept; so is the neighbour.
echo "changed" >>"$root/usr/$mandir/man1/pkgindex-check.1.gz"
out=$(mk -s uninstall DESTDIR="$root/" PREFIX=/usr/./) || fail "make uninstall of the staged install failed"
for f in "${ours[@]}"; do
    case $f in
    */pkgindex-check.1.gz) grep -qxF -- "-- Changed since it was installed, kept: $root/usr/$f" <<<"$out" ;;
    *) grep -qxF -- "-- Removing: $root/usr/$f" <<<"$out" ;;
    esac || fail "make uninstall of the staged install, about $f:
$out"
done
expect_files "$root" "after make uninstall" "usr/$mandir/man1/pkgindex-check.1.gz" "usr/$bindir/neighbour"
out=$(mk -s uninstall DESTDIR="$root" PREFIX=/usr) || fail "a second make uninstall failed"
expect_nothing_removed "$out" "a second make uninstall"

# What the package carries: the installed files, stripped as Debian strips
# them; the copyright in machine-readable form with LICENSE's text; the
# changelog of this very version, compressed reproducibly; all of it
# root's, 0755 for the programs and folders and 0644 for the rest.
pm=$scratch/pm
dpkg-deb -x "$deb" "$pm"
doc=usr/share/doc/pkgindex
expect_files "$pm" "in the package" "${ours[@]/#/usr/}" "$doc/copyright" "$doc/changelog.Debian.gz" \
    usr/share/lintian/overrides/pkgindex
for program in pkgindex pkgindex-check pkgindex-sign pkgindex-site; do
    sections=$(readelf -S --wide "$pm/usr/$bindir/$program" | grep -oE ' \.(comment|note|symtab|debug_[a-z]+) ' || true)
    [ -z "$sections" ] || fail "$program in the package keeps sections:" $sections
done
"$pm/usr/$bindir/pkgindex-check" --version >/dev/null || fail "the packaged pkgindex-check does not run"
"$pm/usr/$bindir/pkgindex-sign" --version >/dev/null || fail "the packaged pkgindex-sign does not run"
version=$(dpkg-deb -f "$deb" Version)
[ "$(gzip -dc "$pm/$doc/changelog.Debian.gz" | head -n 1)" = "pkgindex ($version) unstable; urgency=medium" ] \
    || fail "the changelog's first entry is not of version $version"
[ "$(od -An -tx1 -N8 "$pm/$doc/changelog.Debian.gz" | tr -d ' ')" = 1f8b080000000000 ] \
    || fail "changelog.Debian.gz has a file name or a time"
head -n 1 "$pm/$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    && grep -qxF 'Files: *' "$pm/$doc/copyright" || fail "copyright is not in the machine-readable format"
# The text of the last License paragraph, its continuation lines unindented.
licence_in_copyright() {
    awk '/^License: Expat$/ { n = NR } { line[NR] = $0 } END { for (i = n + 1; i <= NR; i++) print line[i] }' "$1" |
        sed -e 's/^ //' -e 's/^\.$//'
}
diff <(licence_in_copyright "$pm/$doc/copyright") <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") >&2 \
    || fail "the licence in copyright is not LICENSE's"
modes=$(dpkg-deb -c "$deb" | awk -v programs="^\\./usr/$bindir/pkgindex(-check|-sign|-site)?\$" '
    { want = $1 ~ /^d/ ? "drwxr-xr-x" : $6 ~ programs ? "-rwxr-xr-x" : "-rw-r--r--" }
    $1 != want || $2 != "root/root" { print $1, $2, $6 }')
[ -z "$modes" ] || fail "in the package, owners or permissions are not Debian's:
$modes"

# What a package manager put in place from the package is no install of
# ours: unpacked into a root of its own, make uninstall there removes nothing.
before=$(files_under "$pm")
[ -n "$before" ] || fail "the package unpacked to nothing"
for args in "DESTDIR=$pm PREFIX=/usr" "DESTDIR=$pm"; do
    # shellcheck disable=SC2086
    out=$(mk -s uninstall $args) || fail "make uninstall $args failed"
    expect_nothing_removed "$out" "make uninstall $args over the unpacked package"
done
[ "$(files_under "$pm")" = "$before" ] || fail "files of the unpacked package were removed"
echo "make install, make uninstall, cpack: ok"
