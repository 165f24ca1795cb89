# shellcheck shell=bash disable=SC2154 # the caller sets completion, program, dir and cases
# Sourced by the completion tests: runs a table of command lines through a
# bash completion in a fresh bash (no rc files) and compares the
# candidates it offers with the expected ones, order aside. Each line is
# split into words as bash splits it for a completion function ("=" is in
# COMP_WORDBREAKS by default, so "--format=g" is "--format" "=" "g").
#
# The caller sets `completion` (the file), `program` (the command it
# completes), `dir` (the folder to complete paths in) and `cases`, then
# calls run_completion_cases, whose status is that of the whole table.

# candidates for the words in "$@" (the last is the one being completed),
# sorted, one per line
complete_words() {
    (cd "$dir" && bash --norc --noprofile -c '
        completion=$1 program=$2 fn=_${2//-/_}; shift 2
        source "$completion"
        [[ $(complete -p "$program") == "complete -F $fn $program" ]] \
            || { echo "not registered for $program" >&2; exit 1; }
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$fn"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$program" "$@" | LC_ALL=C sort)
}

# cases: words being completed ("," between words, the last may be
# empty) | expected candidates ("," between them)
run_completion_cases() {
    local case words want got status=0
    local -a args
    for case in "${cases[@]}"; do
        words=${case%%|*}
        want=${case#*|}
        IFS=, read -ra args <<<"$words"
        [[ $words == *, ]] && args+=("")
        got=$(complete_words "${args[@]}" | paste -sd, -)
        if [ "$got" != "$want" ]; then
            echo "FAIL: completing \"$words\": got \"$got\", want \"$want\"" >&2
            status=1
        fi
    done
    [ "$status" -eq 0 ] && echo "bash completion of $program: ok"
    return "$status"
}
