# bash completion for pkgindex-sign: the command (generate, sign, verify),
# then that command's options, and files for --public-key and
# --secret-key. Installed as share/bash-completion/completions/pkgindex-sign,
# where bash-completion loads it on first use; or source it from ~/.bashrc.
#
# Needs nothing from the bash-completion package. "--secret-key=k" is split
# into "--secret-key", "=" and "k" while "=" is in COMP_WORDBREAKS (as by
# default), and left whole otherwise; both are handled.

_pkgindex_sign() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' option='' value='' prefix='' command='' words i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            generate | sign | verify) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    # An option's value: "--secret-key=" split or whole, or "--secret-key k".
    if [[ $cur == = ]]; then
        option=$prev
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}=
    elif [[ $prev == --public-key || $prev == --secret-key || $prev == --passphrase-fd || $prev == --max-age ]]; then
        option=$prev value=$cur
    fi
    if [[ -n $option ]]; then
        case $option in
            --public-key | --secret-key)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -P "$prefix" -f -- "$value")
                ;;
        esac
        # A descriptor or a number of days: nothing to offer.
        return 0
    fi

    case $command in
        '') words='generate sign verify --help --version' ;;
        generate) words='--public-key --secret-key --unencrypted --passphrase-fd' ;;
        sign) words='--secret-key --passphrase-fd' ;;
        verify) words='--public-key --max-age' ;;
    esac
    if [[ -z $command || $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    fi
}

complete -F _pkgindex_sign pkgindex-sign
