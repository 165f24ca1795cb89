#!/bin/sh
# Signs the index just built and gathers what is published into one folder,
# so that a single deployment replaces all of it at once: clients never see
# a new ps4.db beside an old ps4.hash or signature.
#
#   prepare-pages.sh FOLDER
#
# Run it in the repository folder, after build-index.sh, with pkgindex-sign
# on PATH. FOLDER receives ps4.db, ps4.flat, ps4.hash, their signatures
# (<file>.minisig) and the committed public keys (.pkgindex/*.pub); other
# content for the same site (a catalogue, say) can be added to it after.
#
# Environment:
#   PKGINDEX_SECRET_KEY  the text of an unencrypted secret key file (a CI
#                        secret). pkgindex-sign reads it from the
#                        environment; it is removed from the environment of
#                        every other command. Empty or unset: the index is
#                        published unsigned, and the job summary says so.
#   PKGINDEX_KEYS_DIR    the committed public keys (default .pkgindex)
#   GITHUB_STEP_SUMMARY  a file for the note on signing (optional)
#
# A repository that commits a public key expects its index signed: without
# the secret it stops rather than publish what its clients would refuse.
# The signatures are checked with the committed keys before anything is
# gathered, so a secret that does not match them stops it too.
# Exit status: 0 ready; 1 it cannot be published as it is; 2 bad use.
set -eu

say() { printf '%s\n' "prepare-pages: $*" >&2; }
note() {
    if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then printf '%s\n\n' "$*" >>"$GITHUB_STEP_SUMMARY"; fi
}

# The secret leaves the environment at once: kept in a shell variable, it
# reaches no command but the one that signs.
secret=${PKGINDEX_SECRET_KEY:-}
unset PKGINDEX_SECRET_KEY
signing=no
[ -z "$secret" ] || signing=yes

if [ $# -ne 1 ]; then
    say "usage: prepare-pages.sh FOLDER"
    exit 2
fi
pages=$1
keys_dir=${PKGINDEX_KEYS_DIR:-.pkgindex}

for file in ps4.db ps4.flat ps4.hash; do
    if [ -L "$file" ] || [ ! -f "$file" ]; then
        say "no $file in $(pwd) (or not a regular file): build the index first"
        exit 2
    fi
done
# What was built must hold together before anything is signed or gathered.
digest=$(sha512sum <ps4.db)
if [ "${digest%% *}" != "$(cat ps4.hash)" ]; then
    say "ps4.hash is not the digest of ps4.db: the index does not hold together"
    exit 1
fi
if [ -e "$pages" ] && [ -n "$(ls -A "$pages")" ]; then
    say "$pages is not empty: it must hold this run's files alone"
    exit 2
fi

# The committed public keys, as arguments of `pkgindex-sign verify`.
set --
for key in "$keys_dir"/*.pub; do
    [ -e "$key" ] || [ -L "$key" ] || continue
    if [ -L "$key" ] || [ ! -f "$key" ]; then
        say "$key is not a regular file; a public key is committed as a plain file"
        exit 2
    fi
    set -- "$@" --public-key "$key"
done

if [ "$signing" = yes ]; then
    status=0
    PKGINDEX_SECRET_KEY=$secret pkgindex-sign sign || status=$?
    secret=
    if [ "$status" -ne 0 ]; then
        say "pkgindex-sign could not sign the index (status $status)"
        exit 1
    fi
    if [ $# -gt 0 ]; then
        if ! pkgindex-sign verify "$@"; then
            say "the new signatures do not verify with the public keys in $keys_dir/: the secret PKGINDEX_SECRET_KEY" \
                "is not the secret key of any of them"
            exit 1
        fi
        note "The index is signed; the signatures verify with the public keys committed in \`$keys_dir/\`."
    else
        say "warning: the index is signed, but no public key is committed in $keys_dir/, so neither this" \
            "workflow nor a client can check the signatures; commit the public key there"
        note "The index is signed, but no public key is committed in \`$keys_dir/\`:" \
            "commit it so that the signatures can be checked."
    fi
else
    if [ $# -gt 0 ]; then
        say "a public key is committed in $keys_dir/ but the secret PKGINDEX_SECRET_KEY is not set:" \
            "clients that check the signatures would refuse an unsigned index, so it is not published"
        exit 1
    fi
    note "**The index is published unsigned**: the repository has no secret PKGINDEX_SECRET_KEY." \
        "See \"Publishing and signing\" in pkgindex's examples/ci/README.md to sign it."
fi

mkdir -p "$pages"
cp ps4.db ps4.flat ps4.hash "$pages/"
if [ "$signing" = yes ]; then
    cp ps4.db.minisig ps4.flat.minisig ps4.hash.minisig "$pages/"
fi
for key in "$keys_dir"/*.pub; do
    [ ! -f "$key" ] || cp "$key" "$pages/"
done
say "ready to publish: $pages"
