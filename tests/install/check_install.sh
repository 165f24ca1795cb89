#!/usr/bin/env bash
# The install rules, as a user meets them: `cmake --install` of this build
# into a scratch prefix puts the three programs, their manual pages
# (compressed), the bash completions and the manifest schema in place and nothing else, the
# installed pkgindex indexes the sample repository and its digest passes the
# check the README gives. `make install` and `make uninstall` are check_make_install.sh's.
#
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
unset DESTDIR

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

installed=(bin/pkgindex bin/pkgindex-check bin/pkgindex-sign bin/pkgindex-site share/man/man1/pkgindex.1.gz
           share/man/man1/pkgindex-check.1.gz share/man/man1/pkgindex-sign.1.gz share/man/man1/pkgindex-site.1.gz
           share/bash-completion/completions/pkgindex-check share/bash-completion/completions/pkgindex-sign
           share/bash-completion/completions/pkgindex-site
           share/pkgindex/srcinfo.schema.json)
for f in "${installed[@]}"; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
done
extra=$(cd "$prefix" && find . -type f -printf '%P\n' | grep -vxF -f <(printf '%s\n' "${installed[@]}") || true)
[ -z "$extra" ] || fail "installed, unexpectedly: $extra"
[ -x "$prefix/bin/pkgindex" ] && [ -x "$prefix/bin/pkgindex-check" ] && [ -x "$prefix/bin/pkgindex-sign" ] \
    && [ -x "$prefix/bin/pkgindex-site" ] \
    || fail "programs not executable"
# libsodium is loaded by pkgindex-sign alone: the builder's memory stays as it is.
for program in pkgindex pkgindex-check pkgindex-site; do
    ! readelf -dW "$prefix/bin/$program" | grep -q 'NEEDED.*libsodium' || fail "$program links libsodium"
done
readelf -dW "$prefix/bin/pkgindex-sign" | grep -q 'NEEDED.*libsodium' || fail "pkgindex-sign does not link libsodium"
# The pages compressed reproducibly: no file name, no time in the gzip header.
for page in pkgindex.1 pkgindex-check.1 pkgindex-sign.1 pkgindex-site.1; do
    gz=$prefix/share/man/man1/$page.gz
    gzip -dc "$gz" | cmp -s - "$source/man/$page" || fail "$page.gz does not hold the source's $page"
    [ "$(od -An -tx1 -N8 "$gz" | tr -d ' ')" = 1f8b080000000000 ] || fail "$page.gz has a file name or a time"
done
cmp -s "$prefix/share/bash-completion/completions/pkgindex-check" "$source/completions/pkgindex-check.bash" \
    || fail "the bash completion differs from the source"
cmp -s "$prefix/share/bash-completion/completions/pkgindex-sign" "$source/completions/pkgindex-sign.bash" \
    || fail "the bash completion of pkgindex-sign differs from the source"
cmp -s "$prefix/share/bash-completion/completions/pkgindex-site" "$source/completions/pkgindex-site.bash" \
    || fail "the bash completion of pkgindex-site differs from the source"
cmp -s "$prefix/share/pkgindex/srcinfo.schema.json" "$source/schema/srcinfo.schema.json" \
    || fail "the manifest schema differs from the source"

# The installed programs on the sample repository.
cp -a "$source/examples/sample-repo" "$scratch/repo"
(cd "$scratch/repo" && "$prefix/bin/pkgindex-check" >/dev/null) || fail "pkgindex-check refused the sample"
(cd "$scratch/repo" && "$prefix/bin/pkgindex" >"$scratch/transcript") || fail "pkgindex failed on the sample"
tail -n 1 "$scratch/transcript" | grep -qx ' Finished!' || fail "transcript does not end with ' Finished!'"
[ "$(sort "$scratch/repo/ps4.flat" | tr '\n' ' ')" = "apollo-save-tool ftp-server itemzflow kodi retroarch " ] \
    || fail "ps4.flat: $(tr '\n' ' ' <"$scratch/repo/ps4.flat")"
grep -qE '^[0-9a-f]{128}$' "$scratch/repo/ps4.hash" && [ "$(wc -c <"$scratch/repo/ps4.hash")" -eq 128 ] \
    || fail "ps4.hash is not 128 lowercase hex characters without a line end"
(cd "$scratch/repo" && echo "$(cat ps4.hash)  ps4.db" | sha512sum -c - >/dev/null) || fail "digest check failed"
# Signed and verified with the installed pkgindex-sign.
(cd "$scratch/repo" && "$prefix/bin/pkgindex-sign" generate --public-key "$scratch/k.pub" \
    --secret-key "$scratch/k.sec" --unencrypted >/dev/null) || fail "pkgindex-sign generate failed"
(cd "$scratch/repo" && "$prefix/bin/pkgindex-sign" sign --secret-key "$scratch/k.sec" >/dev/null) \
    || fail "pkgindex-sign sign failed"
(cd "$scratch/repo" && "$prefix/bin/pkgindex-sign" verify --public-key "$scratch/k.pub" >/dev/null) \
    || fail "pkgindex-sign verify failed"
(cd "$scratch/repo" && "$prefix/bin/pkgindex-site") || fail "pkgindex-site failed on the sample"
[ -f "$scratch/repo/site/index.html" ] && grep -q "$(cat "$scratch/repo/ps4.hash")" "$scratch/repo/site/data/meta.json" \
    || fail "pkgindex-site wrote no page with the digest of ps4.db"

echo "install, run: ok"
