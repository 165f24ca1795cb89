# bash completion for pkgindex-sign: the command (generate, sign, verify),
# then that command's options, and files for --public-key, --secret-key
# and --state (only those it may write, where it writes them). Installed as share/bash-completion/completions/pkgindex-sign,
# where bash-completion loads it on first use; or source it from ~/.bashrc.
#
# Needs nothing from the bash-completion package. "--secret-key=k" is split
# into "--secret-key", "=" and "k" while "=" is in COMP_WORDBREAKS (as by
# default), and left whole otherwise; both are handled.

# Whether a path may be offered as an output of `command`: never a file
# that is read or published (ps4.db, ps4.hash, ps4.flat, a signature, a
# manifest, anything in packages/), nor a key file but generate's own.
_pkgindex_sign_writable() {
    local path=${1%/} command=$2 name
    name=${path##*/}
    case /$path/ in
        /packages/* | /./packages/*) return 1 ;;
    esac
    case $name in
        ps4.db | ps4.hash | ps4.flat | *.minisig | *.SRCINFO) return 1 ;;
    esac
    [[ $command == generate ]] && return 0
    case /$path/ in
        */.pkgindex/*) return 1 ;;
    esac
    case $name in
        *.pub | *.key) return 1 ;;
    esac
    return 0
}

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
    elif [[ $prev == --public-key || $prev == --secret-key || $prev == --passphrase-fd || $prev == --max-age ||
        $prev == --state ]]; then
        option=$prev value=$cur
    fi
    if [[ -n $option ]]; then
        local entry
        case $option in
            --public-key | --secret-key | --state)
                compopt -o filenames 2>/dev/null
                # generate's keys and verify's state are written: only
                # paths that may be are offered.
                while IFS= read -r entry; do
                    if [[ $command == generate || $option == --state ]]; then
                        _pkgindex_sign_writable "$entry" "$command" || continue
                    fi
                    COMPREPLY+=("$prefix$entry")
                done < <(compgen -f -- "$value")
                ;;
        esac
        # A descriptor or a number of days: nothing to offer.
        return 0
    fi

    case $command in
        '') words='generate sign verify --help -h --version' ;;
        generate) words='--public-key --secret-key --unencrypted --passphrase-fd' ;;
        sign) words='--secret-key --passphrase-fd' ;;
        verify) words='--public-key --max-age --state' ;;
    esac
    if [[ -z $command || $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    fi
}

complete -F _pkgindex_sign pkgindex-sign
