#!/usr/bin/env bash
# The bash completion of pkgindex-sign: a fresh bash (no rc files) sources
# the file, and for each command line, split into words as bash splits it
# for a completion function ("=" is in COMP_WORDBREAKS by default), the
# candidates it offers are compared with the expected ones, order aside.
#
#   check_sign_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

mkdir -p "$scratch/dir/keys"
touch "$scratch/dir/site.pub" "$scratch/dir/site.key" "$scratch/dir/ps4.db"

complete_words() {
    (cd "$scratch/dir" && bash --norc --noprofile -c '
        source "$1"; shift
        [[ $(complete -p pkgindex-sign) == "complete -F _pkgindex_sign pkgindex-sign" ]] \
            || { echo "not registered for pkgindex-sign" >&2; exit 1; }
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _pkgindex_sign
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@" | LC_ALL=C sort)
}

# words being completed ("," between words, the last may be empty) | expected candidates ("," between them)
cases=(
    "pkgindex-sign,|--help,--version,generate,sign,verify"
    "pkgindex-sign,s|sign"
    "pkgindex-sign,--|--help,--version"
    "pkgindex-sign,generate,--|--passphrase-fd,--public-key,--secret-key,--unencrypted"
    "pkgindex-sign,generate,--u|--unencrypted"
    "pkgindex-sign,sign,--|--passphrase-fd,--secret-key"
    "pkgindex-sign,verify,--|--max-age,--public-key"
    "pkgindex-sign,verify,--public-key,--max-age,7,--p|--public-key"
    "pkgindex-sign,verify,--public-key,s|site.key,site.pub"
    "pkgindex-sign,sign,--secret-key,=,site.k|site.key"
    "pkgindex-sign,sign,--secret-key=k|--secret-key=keys"
    "pkgindex-sign,sign,--passphrase-fd,|"
    "pkgindex-sign,verify,--max-age,|"
    "pkgindex-sign,sign,|"
)
for case in "${cases[@]}"; do
    words=${case%%|*}
    want=${case#*|}
    IFS=, read -ra args <<<"$words"
    [[ $words == *, ]] && args+=("")
    got=$(complete_words "${args[@]}" | paste -sd, -)
    [ "$got" = "$want" ] || fail "completing \"$words\": got \"$got\", want \"$want\""
done

[ "$status" -eq 0 ] && echo "bash completion of pkgindex-sign ok"
exit "$status"
