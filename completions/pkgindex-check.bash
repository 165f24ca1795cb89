# bash completion for pkgindex-check: its options, the values of --format
# and --color, files it may write for --summary, folders for --published-keys,
# folders and *.toml files for --config,
# and for paths the folders and the *.SRCINFO files (a folder
# is checked as a repository, a file as one manifest). Installed as
# share/bash-completion/completions/pkgindex-check, where bash-completion
# loads it on first use; or source it from ~/.bashrc.
#
# Needs nothing from the bash-completion package. Bash splits "--format=gc"
# into "--format", "=" and "gc" while "=" is in COMP_WORDBREAKS (as by
# default), and leaves it whole otherwise; both are handled.

_pkgindex_check_paths() {
    local cur=$1 entry
    compopt -o filenames 2>/dev/null
    COMPREPLY=()
    while IFS= read -r entry; do
        COMPREPLY+=("$entry")
    done < <(compgen -d -- "$cur")
    while IFS= read -r entry; do
        [[ -d $entry ]] || COMPREPLY+=("$entry")
    done < <(compgen -f -X '!*.SRCINFO' -- "$cur")
}

# Whether a path may be offered for --summary: never a file that is read
# or published (ps4.db, ps4.hash, ps4.flat, a signature, a key, a
# manifest, anything in packages/ or a .pkgindex/ folder), which
# pkgindex-check refuses to write.
_pkgindex_check_writable() {
    local path=${1%/} name
    name=${path##*/}
    case /$path/ in
        /packages/* | /./packages/* | */.pkgindex/*) return 1 ;;
    esac
    case $name in
        ps4.db | ps4.hash | ps4.flat | *.minisig | *.pub | *.key | *.SRCINFO) return 1 ;;
    esac
    return 0
}

_pkgindex_check() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' option='' value='' prefix='' values i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # After "--" every word is a path, even one starting with "-".
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _pkgindex_check_paths "$cur"
            return 0
        fi
    done

    # An option's value: "--format=" split or whole, or given after a
    # space ("--format json", "--color never", "--summary FILE").
    if [[ $cur == = ]]; then
        option=$prev
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}=
    elif [[ $prev == --format || $prev == --color || $prev == --summary || $prev == --published-keys ||
        $prev == --config ]]; then
        option=$prev value=$cur
    fi
    if [[ -n $option ]]; then
        case $option in
            --summary)
                # The Markdown report goes to a file often not there yet,
                # never to one that is read or published.
                compopt -o filenames 2>/dev/null
                local entry
                while IFS= read -r entry; do
                    _pkgindex_check_writable "$entry" && COMPREPLY+=("$prefix$entry")
                done < <(compgen -f -- "$value")
                return 0
                ;;
            --published-keys)
                # The folder of the keys published with the index.
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -P "$prefix" -d -- "$value")
                return 0
                ;;
            --config)
                # The review rules' settings: a TOML file.
                compopt -o filenames 2>/dev/null
                local entry
                while IFS= read -r entry; do
                    COMPREPLY+=("$prefix$entry")
                done < <(compgen -d -- "$value")
                while IFS= read -r entry; do
                    [[ -d $entry ]] || COMPREPLY+=("$prefix$entry")
                done < <(compgen -f -X '!*.toml' -- "$value")
                return 0
                ;;
            --format) values='gcc json github sarif' ;;
            --color) values='auto always never' ;;
            *) return 0 ;;
        esac
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$values" -- "$value")
        return 0
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--format= --strict --quiet -q --color= --summary= --published-keys= --config= --no-config --version --help -h --' -- "$cur")
        # "--format=" goes on with its value, not with a blank.
        if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi

    _pkgindex_check_paths "$cur"
}

complete -F _pkgindex_check pkgindex-check
