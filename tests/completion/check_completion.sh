#!/usr/bin/env bash
# The bash completion of pkgindex-check: a fresh bash (no rc files) sources
# the file, and for each command line, split into words as bash splits it
# for a completion function ("=" is in COMP_WORDBREAKS by default, so
# "--format=g" is "--format" "=" "g"), the candidates it offers are
# compared with the expected ones, order aside.
#
#   check_completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# A folder to complete paths in: folders, manifests, and files the checker
# is not meant for.
mkdir -p "$scratch/dir/packages" "$scratch/dir/pkgs" "$scratch/dir/-odd" "$scratch/dir/p.SRCINFO.d"
touch "$scratch/dir/pong.SRCINFO" "$scratch/dir/p q.SRCINFO" "$scratch/dir/pong.srcinfo" \
      "$scratch/dir/pong.SRCINFO.bak" "$scratch/dir/plan.txt" "$scratch/dir/packages/x.SRCINFO" \
      "$scratch/dir/-x.SRCINFO"

# candidates for the words in "$@" (the last is the one being completed),
# sorted, one per line
complete_words() {
    (cd "$scratch/dir" && bash --norc --noprofile -c '
        source "$1"; shift
        [[ $(complete -p pkgindex-check) == "complete -F _pkgindex_check pkgindex-check" ]] \
            || { echo "not registered for pkgindex-check" >&2; exit 1; }
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _pkgindex_check
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@" | LC_ALL=C sort)
}

# words being completed ("," between words, the last may be empty) | expected candidates ("," between them)
cases=(
    "pkgindex-check,--f|--format="
    "pkgindex-check,--|--,--color=,--format=,--help,--quiet,--strict,--summary=,--version"
    "pkgindex-check,-|--,--color=,--format=,--help,--quiet,--strict,--summary=,--version,-h,-q"
    "pkgindex-check,--su|--summary="
    "pkgindex-check,--summary,=,pl|plan.txt"
    "pkgindex-check,--summary,pon|pong.SRCINFO,pong.SRCINFO.bak,pong.srcinfo"
    "pkgindex-check,--summary=pl|--summary=plan.txt"
    "pkgindex-check,--s|--strict,--summary="
    "pkgindex-check,--st|--strict"
    "pkgindex-check,--format,=|gcc,github,json,sarif"
    "pkgindex-check,--format,=,g|gcc,github"
    "pkgindex-check,--format,=,sa|sarif"
    "pkgindex-check,--format,|gcc,github,json,sarif"
    "pkgindex-check,--format,j|json"
    "pkgindex-check,--color,=|always,auto,never"
    "pkgindex-check,--color,|always,auto,never"
    "pkgindex-check,--color,a|always,auto"
    "pkgindex-check,-q,--color,ne|never"
    "pkgindex-check,--color,p|"
    "pkgindex-check,--format,g|gcc,github"
    "pkgindex-check,--summary,|-odd,-x.SRCINFO,p q.SRCINFO,p.SRCINFO.d,packages,pkgs,plan.txt,pong.SRCINFO,pong.SRCINFO.bak,pong.srcinfo"
    "pkgindex-check,--summary,packages/|packages/x.SRCINFO"
    "pkgindex-check,--color,=,a|always,auto"
    "pkgindex-check,--strict,--color,=,n|never"
    "pkgindex-check,--format=g|--format=gcc,--format=github"
    "pkgindex-check,--color=|--color=always,--color=auto,--color=never"
    "pkgindex-check,--version,=|"
    "pkgindex-check,--format,=,xml|"
    "pkgindex-check,p|p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
    "pkgindex-check,--strict,po|pong.SRCINFO"
    "pkgindex-check,packages/|packages/x.SRCINFO"
    "pkgindex-check,pl|"
    "pkgindex-check,|-odd,-x.SRCINFO,p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
    "pkgindex-check,--,-|-odd,-x.SRCINFO"
    "pkgindex-check,--,--format,|-odd,-x.SRCINFO,p q.SRCINFO,p.SRCINFO.d,packages,pkgs,pong.SRCINFO"
)
for case in "${cases[@]}"; do
    words=${case%%|*}
    want=${case#*|}
    IFS=, read -ra args <<<"$words"
    [[ $words == *, ]] && args+=("")
    got=$(complete_words "${args[@]}" | paste -sd, -)
    [ "$got" = "$want" ] || fail "completing \"$words\": got \"$got\", want \"$want\""
done

[ "$status" -eq 0 ] && echo "bash completion of pkgindex-check: ${#cases[@]} command lines ok"
exit "$status"
