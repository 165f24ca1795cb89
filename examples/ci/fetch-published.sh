#!/bin/sh
# Downloads the index a repository publishes and checks it as a client
# would, before anything relies on it.
#
#   fetch-published.sh [--allow-unsigned] [--max-age DAYS] [--state FILE] [--also NAME] URL FOLDER
#
# URL is the folder that serves ps4.db, ps4.flat and ps4.hash (a Pages
# site, for example); FOLDER is created and receives them. Run it in the
# repository folder: every public key committed there as .pkgindex/*.pub
# is trusted, the signatures (<file>.minisig) are downloaded too and
# checked with `pkgindex-sign verify`, which also checks that each names
# this ps4.db. Without a committed key the signatures cannot be checked,
# and it stops before downloading anything, unless --allow-unsigned says
# that an unsigned index is expected: then ps4.hash must be the SHA-512 of
# ps4.db and nothing more is checked.
#
# The files it keeps are those of one publication: ps4.hash is fetched
# again after the others and must not have changed, ps4.hash must be the
# digest of ps4.db, and each signature must name that digest. When a
# deployment replaces the site while it downloads (or a cache still holds
# some of the old files), it downloads the whole set again, up to
# PKGINDEX_FETCH_ATTEMPTS times.
#
# Options:
#   --allow-unsigned  accept an index whose signatures cannot be checked,
#                     because no public key is committed
#   --max-age DAYS    refuse an index signed longer ago (pkgindex-sign
#                     verify --max-age)
#   --state FILE      refuse an index signed before the newest one accepted
#                     with this FILE, and remember this one (pkgindex-sign
#                     verify --state): a mirror or cache that serves an
#                     older index is caught
#   --also NAME       once the index verifies, download the file NAME
#                     published beside it too (at most 16 MiB), when there
#                     is one (feed-state.txt, which the catalogue's feed
#                     reads); it is not signed, so it is not checked
#
# Environment, all optional:
#   PKGINDEX_KEYS_DIR        the folder of trusted public keys (default .pkgindex)
#   PKGINDEX_EXPECT_HASH     a ps4.hash file: the published one must be the
#                            same, so that a cache still serving the last
#                            index is not taken for this one
#   PKGINDEX_FETCH_ATTEMPTS  how many times to download the set while it is
#                            not the expected one or not one publication
#                            (default 1)
#   PKGINDEX_FETCH_DELAY     seconds between two attempts (default 10)
#
# Exit status: 0 the published index verifies (one line on standard output
# says what was checked); 1 it does not (the reason on standard error);
# 2 bad use (pkgindex-sign's too), no committed key without
# --allow-unsigned, or a file could not be downloaded; 3 nothing is
# published (ps4.db is not found: 404 or 410); 4 the site changed while
# downloading, at every attempt.
set -eu

say() { printf '%s\n' "fetch-published: $*" >&2; }
usage="usage: fetch-published.sh [--allow-unsigned] [--max-age DAYS] [--state FILE] [--also NAME] URL FOLDER"

allow_unsigned=no
max_age=
state=
also=
while [ $# -gt 0 ]; do
    case $1 in
        --allow-unsigned) allow_unsigned=yes; shift ;;
        --max-age | --state | --also)
            if [ $# -lt 2 ]; then say "$1 needs a value; $usage"; exit 2; fi
            case $1 in --max-age) max_age=$2 ;; --state) state=$2 ;; *) also=$2 ;; esac
            shift 2
            ;;
        --max-age=*) max_age=${1#*=}; shift ;;
        --state=*) state=${1#*=}; shift ;;
        --also=*) also=${1#*=}; shift ;;
        --) shift; break ;;
        -*) say "unknown option \"$1\"; $usage"; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    say "$usage"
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
case $max_age in *[!0-9]*) say "--max-age is \"$max_age\": use whole days"; exit 2 ;; esac
case $state in /*) ;; '') ;; *) state=$(pwd)/$state ;; esac
# Never one of the files checked above: --also is not checked.
case $also in
    *[!A-Za-z0-9._-]* | .* | ps4.db | ps4.flat | ps4.hash | *.minisig | *.pub | *.again) say "--also is \"$also\": name one file of the site, such as feed-state.txt"; exit 2 ;;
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
if [ $# -eq 0 ]; then
    if [ "$allow_unsigned" = no ]; then
        say "no public key in $keys_dir/, so the signatures cannot be checked: commit the repository's public key there, or pass --allow-unsigned to accept an unsigned index"
        exit 2
    fi
    if [ -n "$max_age$state" ]; then
        say "--max-age and --state read the signatures, which cannot be checked without a public key in $keys_dir/"
        exit 2
    fi
fi
[ -z "$max_age" ] || set -- "$@" --max-age "$max_age"
[ -z "$state" ] || set -- "$@" --state "$state"
files="ps4.db ps4.flat ps4.hash"
signatures=
[ $# -eq 0 ] || signatures="ps4.db.minisig ps4.flat.minisig ps4.hash.minisig"

mkdir -p "$dest"

# Downloads one file to $dest/$2 and prints the HTTP status. Bounded in
# time, and restricted to http(s) even across redirects.
fetch() {
    # A query no other request used, so a cache in front of the site
    # cannot answer with a copy it kept from an earlier deployment.
    curl --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' \
        --connect-timeout 20 --max-time 600 --retry 2 \
        --output "$dest/$2" --write-out '%{http_code}' "$url/$1?fetch=$nonce"
}

tab=$(printf '\t')
# The digest a signature's trusted comment names, or nothing when the
# signature is not laid out as one (pkgindex-sign verify says why later).
# A signature file is a few hundred bytes: a larger one is not read here.
named_digest() {
    [ "$(wc -c <"$1")" -le 4096 ] || return 0
    sed -n "3s/^trusted comment: timestamp:[0-9]*${tab}file:[^$tab]*${tab}ps4\\.db-sha512:\\([0-9a-f]*\\)\$/\\1/p" "$1"
}

# Why the downloaded set is not one publication, or nothing when it is.
# The site's files are not trusted yet, so ps4.hash is read no further than
# a digest's length.
digest_of() { head -c 129 "$1"; }
mixed() {
    first=$(digest_of "$dest/ps4.hash")
    if ! cmp -s "$dest/ps4.hash" "$dest/ps4.hash.again"; then
        echo "ps4.hash changed while the other files were downloaded"
        return
    fi
    digest=$(sha512sum <"$dest/ps4.db")
    digest=${digest%% *}
    if [ "$digest" != "$first" ]; then
        echo "ps4.hash is not the digest of the ps4.db downloaded with it"
        return
    fi
    for signature in $signatures; do
        named=$(named_digest "$dest/$signature")
        if [ -n "$named" ] && [ "$named" != "$digest" ]; then
            echo "$signature names another ps4.db than the one downloaded with it"
            return
        fi
    done
}

attempt=1
changed=no
previous=
while :; do
    nonce=$(date +%s)-$attempt-$$
    for file in $files $signatures ps4.hash.again; do
        name=${file%.again}
        rm -f "$dest/$file"
        code=$(fetch "$name" "$file") || { say "cannot download $url/$name"; exit 2; }
        case $code in
            200) ;;
            404 | 410)
                # No ps4.db at all: the first publication has not happened.
                if [ "$file" = ps4.db ]; then
                    say "nothing published at $url: ps4.db is not found (HTTP $code)"
                    exit 3
                fi
                say "$url/$name is not found (HTTP $code): the published index is incomplete"
                exit 1
                ;;
            *) say "cannot download $url/$name: HTTP $code"; exit 2 ;;
        esac
    done
    why=$(mixed)
    # The site changed under this download, or since the last attempt.
    if ! cmp -s "$dest/ps4.hash" "$dest/ps4.hash.again" ||
        { [ -n "$previous" ] && [ "$previous" != "$(digest_of "$dest/ps4.hash")" ]; }; then
        changed=yes
    fi
    previous=$(digest_of "$dest/ps4.hash")
    if [ -z "$why" ] && [ -n "${PKGINDEX_EXPECT_HASH:-}" ] && ! cmp -s "$PKGINDEX_EXPECT_HASH" "$dest/ps4.hash"; then
        why="the published ps4.hash is not yet this index's"
    fi
    [ -n "$why" ] || break
    if [ "$attempt" -lt "$attempts" ]; then
        say "$why; trying again in $delay s"
        attempt=$((attempt + 1))
        sleep "$delay"
        continue
    fi
    if [ "$changed" = yes ]; then
        say "the site changed while downloading, at each of $attempts attempts ($why): try again once the deployment is over"
        exit 4
    fi
    if [ -n "${PKGINDEX_EXPECT_HASH:-}" ] && ! cmp -s "$PKGINDEX_EXPECT_HASH" "$dest/ps4.hash"; then
        say "the published ps4.hash is not the one expected ($PKGINDEX_EXPECT_HASH): clients do not receive this index"
        exit 1
    fi
    # The same mixture at every attempt: the site serves it, and the checks
    # below say what is wrong with it.
    break
done
rm -f "$dest/ps4.hash.again"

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

# --also: the file beside the index, once the index is known good.
fetch_also() {
    [ -n "$also" ] || return 0
    rm -f "$dest/$also"
    code=$(curl --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' \
        --connect-timeout 20 --max-time 120 --retry 2 --max-filesize 16777216 \
        --output "$dest/$also" --write-out '%{http_code}' "$url/$also?fetch=$nonce") || {
        rm -f "$dest/$also"
        say "cannot download $url/$also (or it is larger than 16 MiB)"
        exit 2
    }
    case $code in
        200) ;;
        404 | 410) rm -f "$dest/$also" ;;
        *) rm -f "$dest/$also"; say "cannot download $url/$also: HTTP $code"; exit 2 ;;
    esac
}

if [ -z "$signatures" ]; then
    fetch_also
    echo "ps4.hash matches ps4.db; no public key in $keys_dir/, so the signatures were not checked"
    exit 0
fi
status=0
output=$(cd "$dest" && pkgindex-sign verify "$@" 2>&1) || status=$?
if [ "$status" -eq 6 ]; then
    # Signed too long ago, or before an index accepted earlier.
    say "the published index is refused as older than allowed (pkgindex-sign status 6):"
    printf '%s\n' "$output" >&2
    exit 1
elif [ "$status" -eq 2 ]; then
    # Refused as called: a pkgindex-sign without an option given here.
    say "pkgindex-sign verify refused its command line (status 2): $(printf '%s' "$output" | head -n 1)"
    exit 2
elif [ "$status" -ne 0 ]; then
    say "the signatures do not verify with the keys in $keys_dir/ (pkgindex-sign status $status):"
    printf '%s\n' "$output" >&2
    exit 1
fi
fetch_also
echo "ps4.hash matches ps4.db, and every file is signed with a key in $keys_dir/ for this ps4.db"
