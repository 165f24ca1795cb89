# bash completion for pkgindex-site: its options, folders it may write for
# --output, files for --config, --previous and --previous-feed; nothing for
# --title, --description and --site-url, which take a text, nor for
# --sort-memory, a number.
# Installed as share/bash-completion/completions/pkgindex-site, where
# bash-completion loads it on first use; or source it from ~/.bashrc.
#
# Needs nothing from the bash-completion package. Bash splits "--output=si"
# into "--output", "=" and "si" while "=" is in COMP_WORDBREAKS (as by
# default), and leaves it whole otherwise; both are handled.

# Folders pkgindex-site may write: never packages/ (the manifests) or a
# .pkgindex/ folder (the keys), nor anything in them.
_pkgindex_site_folders() {
    local cur=$1 prefix=$2 entry
    compopt -o filenames 2>/dev/null
    COMPREPLY=()
    while IFS= read -r entry; do
        case /${entry%/}/ in
            /packages/* | /./packages/* | */.pkgindex/*) continue ;;
        esac
        COMPREPLY+=("$prefix$entry")
    done < <(compgen -d -- "$cur")
}

# Files for --config, --previous and --previous-feed, which are only read.
_pkgindex_site_files() {
    local cur=$1 prefix=$2 entry
    compopt -o filenames 2>/dev/null
    COMPREPLY=()
    while IFS= read -r entry; do
        COMPREPLY+=("$prefix$entry")
    done < <(compgen -f -- "$cur")
}

_pkgindex_site() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' option='' value='' prefix=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # The option whose value is being typed, however bash split the words.
    if [[ $cur == = ]]; then
        option=$prev
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}=
    elif [[ $prev == -* ]]; then
        option=$prev value=$cur
    fi
    case $option in
        --output | -o) _pkgindex_site_folders "$value" "$prefix" ;;
        --config | --previous | --previous-feed) _pkgindex_site_files "$value" "$prefix" ;;
        --site-url | --title | --description | --sort-memory) ;;  # a text or number of the user's own
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--output= -o --title= --description= --config= --previous= --previous-feed= --site-url= --sort-memory= --help -h --version' -- "$cur"))
                [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
            fi
            ;;
    esac
    return 0
}

complete -F _pkgindex_site pkgindex-site
