#!/usr/bin/env bash
# The workflow's publishing scripts in examples/ci, run against an index
# served over HTTP on 127.0.0.1 (python3 -m http.server) with the real
# programs: prepare-pages.sh (signs and gathers what is deployed),
# fetch-published.sh (downloads and verifies what clients receive, after a
# deployment), summarise-pull-request.sh (the reviewer's summary: copies
# the tree, says when nothing is published, refuses to compare with an
# index that does not verify) and add-catalogue.sh (the catalogue page in
# the same deployment).
#
#   check_publishing.sh PKGINDEX PKGINDEX_CHECK PKGINDEX_SIGN PKGINDEX_SITE SOURCE_DIR
set -euo pipefail
source_dir=$5
ci=$source_dir/examples/ci

scratch=$(mktemp -d)
server=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

mkdir "$scratch/bin"
ln -s "$(realpath "$1")" "$scratch/bin/pkgindex"
ln -s "$(realpath "$2")" "$scratch/bin/pkgindex-check"
ln -s "$(realpath "$3")" "$scratch/bin/pkgindex-sign"
ln -s "$(realpath "$4")" "$scratch/bin/pkgindex-site"
export PATH="$scratch/bin:$PATH"
unset GITHUB_REPOSITORY PKGINDEX_PUBLISHED_URL PKGINDEX_SECRET_KEY PKGINDEX_EXPECT_HASH
# Every request goes straight to 127.0.0.1.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

# Two key pairs: "a" is the repository's, "b" a stranger's.
mkdir "$scratch/keys"
for key in a b; do
    pkgindex-sign generate --public-key "$scratch/keys/$key.pub" --secret-key "$scratch/keys/$key.key" \
        --unencrypted >/dev/null 2>&1 </dev/null
done

# index DIR REPOSITORY [KEY]: builds REPOSITORY's index into DIR, signed with KEY.
index() {
    local dir=$1
    rm -rf "$scratch/build"
    cp -R "$2" "$scratch/build"
    rm -f "$scratch/build/ps4."*
    (cd "$scratch/build" && pkgindex >/dev/null)
    [ -z "${3:-}" ] || (cd "$scratch/build" && pkgindex-sign sign --secret-key "$scratch/keys/$3.key" >/dev/null 2>&1)
    mkdir -p "$dir"
    cp "$scratch/build/"ps4.* "$dir/"
}

# The pull request's tree: the sample repository. The published index
# lacks one of its packages, so the pull request adds it.
pr=$scratch/pr
cp -R "$source_dir/examples/sample-repo" "$pr"
rm -f "$pr/ps4."*
older=$scratch/older
cp -R "$pr" "$older"
rm "$older/packages/media/kodi/kodi.SRCINFO"

# The served folder: one sub-folder per published state.
site=$scratch/site
index "$site/good" "$older" a
# Published as prepare-pages.sh and add-catalogue.sh publish it: the
# committed key beside the index, and the catalogue, which names it.
cp "$scratch/keys/a.pub" "$site/good/minisign-a.pub"
(cd "$site/good" && pkgindex-site --output "$scratch/catalogue" >/dev/null && mv "$scratch/catalogue/data" .)
index "$site/unsigned" "$older"
index "$site/by-b" "$older" b
index "$site/other-run" "$pr" a
# One byte of ps4.db changed, the rest as published.
cp -R "$site/good" "$site/tampered-db"
printf 'X' | dd of="$site/tampered-db/ps4.db" bs=1 seek=200 conv=notrunc status=none
# A consistent ps4.db and ps4.hash from another run beside this run's signatures.
cp -R "$site/good" "$site/mixed"
cp "$site/other-run/ps4.db" "$site/other-run/ps4.hash" "$site/mixed/"
# ps4.hash that is not the digest of ps4.db.
cp -R "$site/good" "$site/bad-hash"
cp "$site/other-run/ps4.hash" "$site/bad-hash/"
# ps4.hash with a line end; in capitals.
cp -R "$site/good" "$site/hash-line-end"
echo >>"$site/hash-line-end/ps4.hash"
cp -R "$site/good" "$site/hash-capitals"
tr 'a-f' 'A-F' <"$site/good/ps4.hash" >"$site/hash-capitals/ps4.hash"
# A garbage signature; a missing one.
cp -R "$site/good" "$site/garbage-sig"
printf 'untrusted comment: x\nnot base64 at all\n' >"$site/garbage-sig/ps4.flat.minisig"
cp -R "$site/good" "$site/missing-sig"
rm "$site/missing-sig/ps4.hash.minisig"
mkdir "$site/empty"

# The server: a free port on 127.0.0.1, a bounded lifetime, killed at the end.
timeout 300 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" \
    >"$scratch/server.out" 2>"$scratch/server.log" &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$scratch/server.out")
    [ -z "$port" ] || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "FAIL: the HTTP server did not start: $(cat "$scratch/server.log")" >&2
    exit 1
fi
base=http://127.0.0.1:$port
# A port nothing listens on: taken from the system, then let go.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

# keys_dir NAMES: a folder of committed public keys, as a repository has.
keys_dir() {
    local dir=$scratch/committed-$1
    rm -rf "$dir"
    mkdir -p "$dir"
    local key
    for key in ${1//+/ }; do
        [ "$key" = none ] || cp "$scratch/keys/$key.pub" "$dir/minisign-$key.pub"
    done
    echo "$dir"
}

# --- fetch-published.sh, as the publishing job runs it after deploying.
# The two folders a deployment moves between, for the site that changes
# while it is downloaded ("changing", "settles": see the curl below).
cp -R "$site/good" "$site/changing"
cp -R "$site/other-run" "$site/settles"
# folder | committed keys | expected ps4.hash (from a folder) | options | status | a line of its output
fetch_cases=(
    "good|a|||0|every file is signed"
    "good|none|||2|no public key in"
    "good|none||--allow-unsigned|0|signatures were not checked"
    "good|a||--allow-unsigned|0|every file is signed"
    "good|a+b|||0|every file is signed"
    "good|b|||1|do not verify"
    "good|a|good||0|every file is signed"
    "good|a|other-run||1|not the one expected"
    "good|a||--max-age 1|0|every file is signed"
    "good|a||--max-age x|2|use whole days"
    "good|a||--frobnicate|2|unknown option"
    "unsigned|none||--allow-unsigned|0|signatures were not checked"
    "unsigned|none|||2|pass --allow-unsigned"
    "unsigned|a||--allow-unsigned|1|is not found"
    "by-b|a|||1|do not verify"
    "tampered-db|a|||1|not the digest of ps4.db"
    "tampered-db|none||--allow-unsigned|1|not the digest of ps4.db"
    "bad-hash|a|||1|not the digest of ps4.db"
    "hash-line-end|none||--allow-unsigned|1|not 128 lowercase hexadecimal digits"
    "hash-capitals|none||--allow-unsigned|1|not 128 lowercase hexadecimal digits"
    "mixed|a|||1|do not verify"
    "garbage-sig|a|||1|do not verify"
    "missing-sig|a|||1|is not found"
    "empty|a|||3|nothing published"
    "changing|a|||4|the site changed while downloading"
    "settles|a|||0|every file is signed"
)
# curl as the script runs it, and then, for the two folders above, a
# deployment: "changing" moves to the other publication after each
# download of its ps4.hash, at every attempt; "settles" is the other run's
# until its ps4.db is downloaded, then "good" for good.
real_curl=$(command -v curl)
cat >"$scratch/bin/curl" <<EOF
#!/bin/sh
status=0
"$real_curl" "\$@" || status=\$?
for argument; do last=\$argument; done
case \$last in
    */changing/ps4.hash\?*)
        if cmp -s "$site/changing/ps4.hash" "$site/good/ps4.hash"; then from=other-run; else from=good; fi
        cp "$site/\$from/"ps4.* "$site/changing/"
        ;;
    */settles/ps4.db\?*) cp "$site/good/"ps4.* "$site/settles/" ;;
esac
exit \$status
EOF
chmod +x "$scratch/bin/curl"
for case in "${fetch_cases[@]}"; do
    IFS='|' read -r folder keys expect options want_status want_text <<<"$case"
    label="fetch-published $options [$folder, keys $keys${expect:+, expecting $expect}]"
    dest=$scratch/fetched
    rm -rf "$dest"
    got=0
    # shellcheck disable=SC2086 # the options are words
    (cd "$scratch" && env PKGINDEX_KEYS_DIR="$(keys_dir "$keys")" \
        ${expect:+PKGINDEX_EXPECT_HASH="$site/$expect/ps4.hash"} PKGINDEX_FETCH_ATTEMPTS=2 PKGINDEX_FETCH_DELAY=0 \
        sh "$ci/fetch-published.sh" $options "$base/$folder/" "$dest" >"$scratch/out" 2>&1) || got=$?
    [ "$got" = "$want_status" ] || fail "$label: status $got, want $want_status: $(cat "$scratch/out")"
    grep -qF -- "$want_text" "$scratch/out" || fail "$label: no \"$want_text\" in: $(cat "$scratch/out")"
    if [ "$want_status" = 0 ]; then
        published=$folder
        [ "$folder" != settles ] || published=good
        for file in ps4.db ps4.flat ps4.hash; do
            cmp -s "$dest/$file" "$site/$published/$file" || fail "$label: the downloaded $file is not the published one"
        done
    fi
    if [ "$want_status" = 2 ] && [ "$(wc -l <"$scratch/out")" != 1 ]; then
        fail "$label: refused in more than one line: $(cat "$scratch/out")"
    fi
done
rm "$scratch/bin/curl"
got=0
sh "$ci/fetch-published.sh" --allow-unsigned "http://127.0.0.1:$closed_port/" "$scratch/fetched" >"$scratch/out" 2>&1 || got=$?
[ "$got" = 2 ] || fail "fetch-published from a closed port: status $got, want 2: $(cat "$scratch/out")"
grep -qF "cannot download" "$scratch/out" || fail "fetch-published from a closed port: $(cat "$scratch/out")"

# --- summarise-pull-request.sh, as a pull request's job runs it.
# published folder ("-": no address) | committed keys | texts the summary holds | texts it must not hold
# (texts are parted by ";" and hold no "|": a text stops where a &#NN; reference would end)
summary_cases=(
    "good|a|Compared with the index published at;every file is signed;Added (1 package)|link-outside-repository;does not verify;Trusted signing keys"
    "good|none|Compared with the index published at;signatures were not checked;Added (1 package);Trusted signing keys: 1 change;minisign&#45;a<wbr>;removed: no longer trusted|does not verify"
    "good|a+b|Trusted signing keys: 1 change;minisign&#45;b<wbr>;**added**|does not verify;removed: no longer trusted"
    "empty|b|Trusted signing keys: 1 change;minisign&#45;b<wbr>;**added**|does not verify"
    "good|b|does not verify;Trusted signing keys: 2 changes;minisign&#45;b<wbr>;**added**;minisign&#45;a<wbr>;removed: no longer trusted|Changes to ps4"
    "empty|a|nothing published yet: every package is new;Added (5 packages)|does not verify;link-outside-repository"
    "tampered-db|a|does not verify;not the digest of ps4.db;no problems in 5 manifests|Changes to ps4;Compared with"
    "bad-hash|none|does not verify|Changes to ps4;Compared with"
    "by-b|a|does not verify;no problems in 5 manifests|Changes to ps4;Compared with"
    "garbage-sig|a|does not verify|Changes to ps4;Compared with"
    "mixed|a|does not verify|Changes to ps4;Compared with"
    "unsigned|a|does not verify|Changes to ps4;Compared with"
    "closed|none|could not be read;no problems in 5 manifests|Changes to ps4;Compared with"
    "-|none|No published index to compare with;no problems in 5 manifests|Changes to ps4"
)
for case in "${summary_cases[@]}"; do
    IFS='|' read -r folder keys want unwanted <<<"$case"
    label="summary [$folder, keys $keys]"
    summary=$scratch/summary.md
    rm -f "$summary"
    rm -rf "$pr/.pkgindex"
    committed=$(keys_dir "$keys")
    [ "$keys" = none ] || cp -R "$committed" "$pr/.pkgindex"
    case $folder in
        -) url= ;;
        closed) url=http://127.0.0.1:$closed_port/ ;;
        *) url=$base/$folder/ ;;
    esac
    got=0
    (cd "$pr" && env GITHUB_STEP_SUMMARY="$summary" RUNNER_TEMP="$scratch" PKGINDEX_PUBLISHED_URL="$url" \
        sh "$ci/summarise-pull-request.sh" >"$scratch/out" 2>&1) || got=$?
    [ "$got" = 0 ] || fail "$label: status $got: $(cat "$scratch/out")"
    IFS=';' read -ra wants <<<"$want"
    for text in "${wants[@]}"; do
        grep -qF -- "$text" "$summary" || fail "$label: no \"$text\" in the summary: $(cat "$summary")"
    done
    IFS=';' read -ra unwanteds <<<"$unwanted"
    for text in "${unwanteds[@]}"; do
        ! grep -qF -- "$text" "$summary" || fail "$label: \"$text\" in the summary: $(cat "$summary")"
    done
    # An index that does not verify is also an annotation on the run.
    if grep -qF "does not verify" "$summary" && ! grep -q "^::warning::the index published at .* does not verify" "$scratch/out"; then
        fail "$label: no warning annotation: $(cat "$scratch/out")"
    fi
    # The pull request's folder is left as it was, and the scratch copy goes.
    [ ! -e "$pr/ps4.db" ] || fail "$label: wrote ps4.db in the repository folder"
    [ -z "$(find "$scratch" -maxdepth 1 -name 'pkgindex-summary.*')" ] || fail "$label: left its scratch folder"
done
rm -rf "$pr/.pkgindex"
# Without PKGINDEX_PUBLISHED_URL, the repository's Pages address. The
# request goes to the local server as an HTTPS proxy, which refuses it, so
# nothing leaves the machine and the summary names the address it tried.
# GITHUB_REPOSITORY | the address
default_cases=(
    "Some-Owner/Some.Repo|https://some-owner.github.io/Some.Repo/"
    "Some-Owner/some-owner.GitHub.io|https://some-owner.github.io/"
)
for case in "${default_cases[@]}"; do
    IFS='|' read -r repository want_url <<<"$case"
    got=0
    (cd "$pr" && env GITHUB_STEP_SUMMARY="$scratch/summary.md" GITHUB_REPOSITORY="$repository" \
        https_proxy="$base" HTTPS_PROXY="$base" no_proxy= NO_PROXY= \
        sh "$ci/summarise-pull-request.sh" >"$scratch/out" 2>&1) || got=$?
    [ "$got" = 0 ] || fail "summary for $repository: status $got: $(cat "$scratch/out")"
    grep -qF "The index published at <$want_url> could not be read" "$scratch/summary.md" \
        || fail "summary for $repository: not read from $want_url: $(cat "$scratch/summary.md")"
    rm -f "$scratch/summary.md"
done
# The exact line for a repository with nothing published yet.
(cd "$pr" && env GITHUB_STEP_SUMMARY="$scratch/summary.md" PKGINDEX_PUBLISHED_URL="$base/empty" \
    sh "$ci/summarise-pull-request.sh" >/dev/null 2>&1)
grep -qx "nothing published yet: every package is new" "$scratch/summary.md" \
    || fail "summary [empty]: the line is not exactly \"nothing published yet: every package is new\""

# --- prepare-pages.sh, the signing step of the publishing job.
# secret key ("-": none) | committed keys | status | files in the folder after
pages_cases=(
    "a|a|0|minisign-a.pub ps4.db ps4.db.minisig ps4.flat ps4.flat.minisig ps4.hash ps4.hash.minisig"
    "a|a+b|0|minisign-a.pub minisign-b.pub ps4.db ps4.db.minisig ps4.flat ps4.flat.minisig ps4.hash ps4.hash.minisig"
    "a|none|0|ps4.db ps4.db.minisig ps4.flat ps4.flat.minisig ps4.hash ps4.hash.minisig"
    "-|none|0|ps4.db ps4.flat ps4.hash"
    "-|a|1|"
    "b|a|1|"
)
for case in "${pages_cases[@]}"; do
    IFS='|' read -r secret keys want_status want_files <<<"$case"
    label="prepare-pages [secret $secret, keys $keys]"
    repo=$scratch/publish
    rm -rf "$repo" "$scratch/summary.md"
    index "$repo" "$pr"
    cp -R "$pr/packages" "$repo/"
    committed=$(keys_dir "$keys")
    [ "$keys" = none ] || cp -R "$committed" "$repo/.pkgindex"
    secret_text=
    [ "$secret" = - ] || secret_text=$(cat "$scratch/keys/$secret.key")
    got=0
    # In the environment, as a CI hands it over: never on a command line.
    (cd "$repo" && GITHUB_STEP_SUMMARY="$scratch/summary.md" PKGINDEX_SECRET_KEY=$secret_text \
        sh "$ci/prepare-pages.sh" _site >"$scratch/out" 2>&1) || got=$?
    [ "$got" = "$want_status" ] || fail "$label: status $got, want $want_status: $(cat "$scratch/out")"
    files=$(cd "$repo" && { [ ! -d _site ] || find _site -mindepth 1 -printf '%P\n'; } | sort | tr '\n' ' ')
    [ "${files% }" = "$want_files" ] || fail "$label: the folder holds \"${files% }\", want \"$want_files\""
    if [ "$want_status" = 0 ]; then
        (cd "$repo/_site" && if [ "$keys" = none ]; then sha512sum --status -c <(echo "$(cat ps4.hash)  ps4.db"); \
            else pkgindex-sign verify --public-key "$scratch/keys/a.pub" >/dev/null 2>&1; fi) \
            || fail "$label: what it gathered does not verify"
        if [ "$secret" = - ]; then
            grep -qF "published unsigned" "$scratch/summary.md" || fail "$label: the summary does not say it is unsigned"
        else
            ! grep -qF "unsigned" "$scratch/summary.md" || fail "$label: the summary calls a signed index unsigned"
        fi
    fi
    # The secret reaches no output and no file but its own.
    if [ -n "$secret_text" ]; then
        secret_line=$(sed -n 2p "$scratch/keys/$secret.key")
        ! grep -rqF -- "$secret_line" "$scratch/out" "$repo" "$scratch/summary.md" 2>/dev/null \
            || fail "$label: the secret key is in the output or a file"
    fi
done
# --- add-catalogue.sh: the page joins what prepare-pages.sh gathered,
# written from that ps4.db, naming the command that verifies it, and the
# index still verifies beside it; its feed names what this index adds to
# the one published before (which lacks kodi).
repo=$scratch/publish
rm -rf "$repo"
index "$repo" "$pr"
cp -R "$pr/packages" "$repo/"
mkdir "$repo/.pkgindex"
cp "$scratch/keys/a.pub" "$repo/.pkgindex/minisign.pub"
printf 'title = "Published store"\n' >"$repo/.pkgindex/site.toml"
got=0
secret_text=$(cat "$scratch/keys/a.key")
(cd "$repo" && PKGINDEX_SECRET_KEY=$secret_text sh "$ci/prepare-pages.sh" _site >"$scratch/out" 2>&1 &&
    sh "$ci/add-catalogue.sh" --previous "$site/good" _site >>"$scratch/out" 2>&1) || got=$?
[ "$got" = 0 ] || fail "add-catalogue: status $got: $(cat "$scratch/out")"
grep -qF '<title>Added kodi</title>' "$repo/_site/feed.xml" && [ -f "$repo/_site/feed-state.txt" ] \
    || fail "add-catalogue --previous: the feed does not say kodi was added: $(cat "$repo/_site/feed.xml")"
if [ ! -f "$repo/_site/index.html" ] || [ -e "$repo/_site/.pkgindex-site" ]; then
    fail "add-catalogue: no index.html, or the marker was published"
fi
grep -qF "$(cat "$repo/_site/ps4.hash")" "$repo/_site/data/meta.json" || fail "add-catalogue: the page does not name the published digest"
grep -qF "minisign -Vm ps4.db -p minisign.pub" "$repo/_site/data/meta.json" || fail "add-catalogue: the page names no verify command"
grep -qF '"title":"Published store"' "$repo/_site/data/meta.json" || fail "add-catalogue: the repository's site.toml is not read"
if [ -e "$repo/_site/.pkgindex" ] || [ -e "$repo/_site/site.toml" ]; then
    fail "add-catalogue: the configuration was published"
fi
(cd "$repo/_site" && pkgindex-sign verify --public-key minisign.pub >/dev/null 2>&1) || fail "add-catalogue: the index no longer verifies"
# Run again on the same folder: it replaces nothing already published.
got=0
(cd "$repo" && sh "$ci/add-catalogue.sh" _site >"$scratch/out" 2>&1) || got=$?
[ "$got" = 1 ] || fail "add-catalogue over a published page: status $got, want 1"

# A ps4.hash that is not the digest of ps4.db is neither signed nor gathered.
repo=$scratch/publish
rm -rf "$repo"
index "$repo" "$pr"
cp "$site/good/ps4.hash" "$repo/ps4.hash"
got=0
secret_text=$(cat "$scratch/keys/a.key")
(cd "$repo" && PKGINDEX_SECRET_KEY=$secret_text sh "$ci/prepare-pages.sh" _site >"$scratch/out" 2>&1) || got=$?
[ "$got" = 1 ] || fail "prepare-pages with a ps4.hash of another ps4.db: status $got, want 1"
if [ -e "$repo/_site" ] || [ -e "$repo/ps4.db.minisig" ]; then fail "prepare-pages signed or gathered a broken index"; fi

exit "$status"
