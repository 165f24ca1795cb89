#!/usr/bin/env bash
# The bash completion of pkgindex-site: a fresh bash (no rc files) sources
# the file, and for each command line, split into words as bash splits it
# for a completion function ("--output=s" is "--output" "=" "s"), the
# candidates it offers are compared with the expected ones, order aside.
#
#   check_site_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

mkdir -p "$scratch/dir/site" "$scratch/dir/sub dir" "$scratch/dir/public"
touch "$scratch/dir/ps4.db" "$scratch/dir/site.txt"

complete_words() {
    (cd "$scratch/dir" && bash --norc --noprofile -c '
        source "$1"; shift
        [[ $(complete -p pkgindex-site) == "complete -F _pkgindex_site pkgindex-site" ]] \
            || { echo "not registered for pkgindex-site" >&2; exit 1; }
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _pkgindex_site
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@" | LC_ALL=C sort)
}

# words being completed ("," between words, the last may be empty) | expected candidates ("," between them)
cases=(
    "pkgindex-site,--|--help,--output=,--version"
    "pkgindex-site,-|--help,--output=,--version,-h,-o"
    "pkgindex-site,--o|--output="
    "pkgindex-site,--output,=,|public,site,sub dir"
    "pkgindex-site,--output,=,s|site,sub dir"
    "pkgindex-site,--output=s|--output=site,--output=sub dir"
    "pkgindex-site,--output,p|public"
    "pkgindex-site,-o,|public,site,sub dir"
    "pkgindex-site,|"
)
for case in "${cases[@]}"; do
    words=${case%%|*}
    want=${case#*|}
    IFS=, read -ra args <<<"$words"
    [[ $words == *, ]] && args+=("")
    got=$(complete_words "${args[@]}" | paste -sd, -)
    [ "$got" = "$want" ] || fail "completing \"$words\": got \"$got\", want \"$want\""
done

[ "$status" -eq 0 ] && echo "bash completion of pkgindex-site: ok"
exit "$status"
