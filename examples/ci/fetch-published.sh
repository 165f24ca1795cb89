#!/bin/sh
# Downloads the index a repository publishes and checks it as a client
# would, before anything relies on it.
#
#   fetch-published.sh URL FOLDER
#
# URL is the folder that serves ps4.db, ps4.flat and ps4.hash (a Pages
# site, for example); FOLDER is created and receives them. Run it in the
# repository folder: every public key committed there as .pkgindex/*.pub
# is trusted, and when there is one the signatures (<file>.minisig) are
# downloaded and checked with `pkgindex-sign verify`, which also checks
# that each names this ps4.db. Without a committed key only the digest is
# checked: ps4.hash must be the SHA-512 of ps4.db.
#
# Environment, all optional:
#   PKGINDEX_KEYS_DIR        the folder of trusted public keys (default .pkgindex)
#   PKGINDEX_EXPECT_HASH     a ps4.hash file: the published one must be the
#                            same, so that a cache still serving the last
#                            index is not taken for this one
#   PKGINDEX_FETCH_ATTEMPTS  how many times to download while the published
#                            ps4.hash is not the expected one (default 1)
#   PKGINDEX_FETCH_DELAY     seconds between two attempts (default 10)
#
# Exit status: 0 the published index verifies (one line on standard output
# says what was checked); 1 it does not (the reason on standard error);
# 2 bad use, or it could not be downloaded; 3 nothing is published (ps4.hash
# is not found: 404 or 410).
set -eu

say() { printf '%s\n' "fetch-published: $*" >&2; }

if [ $# -ne 2 ]; then
    say "usage: fetch-published.sh URL FOLDER"
    exit 2
fi
url=${1%/}
dest=$2
keys_dir=${PKGINDEX_KEYS_DIR:-.pkgindex}
attempts=${PKGINDEX_FETCH_ATTEMPTS:-1}
delay=${PKGINDEX_FETCH_DELAY:-10}
case $attempts in '' | *[!0-9]* | 0) say "PKGINDEX_FETCH_ATTEMPTS is \"$attempts\": use a count from 1"; exit 2 ;; esac
case $delay in '' | *[!0-9]*) say "PKGINDEX_FETCH_DELAY is \"$delay\": use seconds"; exit 2 ;; esac
case $url in
    http://* | https://*) ;;
    *) say "\"$url\" is not an http or https address"; exit 2 ;;
esac

# The trusted keys, as absolute paths since the check runs in FOLDER, kept
# as the arguments of `pkgindex-sign verify`.
set --
for key in "$keys_dir"/*.pub; do
    [ -e "$key" ] || [ -L "$key" ] || continue
    if [ -L "$key" ] || [ ! -f "$key" ]; then
        say "$key is not a regular file; a public key is committed as a plain file"
        exit 2
    fi
    set -- "$@" --public-key "$(cd "$(dirname "$key")" && pwd)/$(basename "$key")"
done
files="ps4.db ps4.flat ps4.hash"
[ $# -eq 0 ] || files="$files ps4.db.minisig ps4.flat.minisig ps4.hash.minisig"

mkdir -p "$dest"

# Downloads one file and prints the HTTP status. Bounded in time, and
# restricted to http(s) even across redirects.
fetch() {
    # A query no other request used, so a cache in front of the site
    # cannot answer with a copy it kept from an earlier deployment.
    curl --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' \
        --connect-timeout 20 --max-time 600 --retry 2 \
        --output "$dest/$1" --write-out '%{http_code}' "$url/$1?fetch=$nonce"
}

attempt=1
while :; do
    nonce=$(date +%s)-$attempt-$$
    for file in $files; do
        rm -f "$dest/$file"
        code=$(fetch "$file") || { say "cannot download $url/$file"; exit 2; }
        case $code in
            200) ;;
            404 | 410)
                # No ps4.db at all: the first publication has not happened.
                if [ "$file" = ps4.db ]; then
                    say "nothing published at $url: ps4.db is not found (HTTP $code)"
                    exit 3
                fi
                say "$url/$file is not found (HTTP $code): the published index is incomplete"
                exit 1
                ;;
            *) say "cannot download $url/$file: HTTP $code"; exit 2 ;;
        esac
    done
    if [ -n "${PKGINDEX_EXPECT_HASH:-}" ] && ! cmp -s "$PKGINDEX_EXPECT_HASH" "$dest/ps4.hash"; then
        if [ "$attempt" -lt "$attempts" ]; then
            say "the published ps4.hash is not yet this index's; trying again in $delay s"
            attempt=$((attempt + 1))
            sleep "$delay"
            continue
        fi
        say "the published ps4.hash is not the one expected ($PKGINDEX_EXPECT_HASH): clients do not receive this index"
        exit 1
    fi
    break
done

# ps4.hash is 128 lowercase hexadecimal digits, no line end (its size is
# checked before it is read), and the SHA-512 of ps4.db.
if [ "$(wc -c <"$dest/ps4.hash")" -ne 128 ]; then
    say "ps4.hash is not 128 lowercase hexadecimal digits"
    exit 1
fi
hash=$(cat "$dest/ps4.hash")
case $hash in
    *[!0-9a-f]*)
        say "ps4.hash is not 128 lowercase hexadecimal digits"
        exit 1
        ;;
esac
actual=$(sha512sum <"$dest/ps4.db")
actual=${actual%% *}
if [ "$actual" != "$hash" ]; then
    say "ps4.hash is not the digest of ps4.db: the two files do not belong together"
    exit 1
fi

if [ $# -eq 0 ]; then
    echo "ps4.hash matches ps4.db; no public key in $keys_dir/, so the signatures were not checked"
    exit 0
fi
status=0
output=$(cd "$dest" && pkgindex-sign verify "$@" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
    say "the signatures do not verify with the keys in $keys_dir/ (pkgindex-sign status $status):"
    printf '%s\n' "$output" >&2
    exit 1
fi
echo "ps4.hash matches ps4.db, and every file is signed with a key in $keys_dir/ for this ps4.db"
