# bash completion for pkgindex-site: its options, and folders it may write
# for --output.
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

_pkgindex_site() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [[ $cur == = && $prev == --output ]]; then
        _pkgindex_site_folders '' ''
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --output ]]; then
        _pkgindex_site_folders "$cur" ''
    elif [[ $cur == --output=* ]]; then
        _pkgindex_site_folders "${cur#--output=}" --output=
    elif [[ $prev == --output || $prev == -o ]]; then
        _pkgindex_site_folders "$cur" ''
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output= -o --sort-memory= --help -h --version' -- "$cur"))
        [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _pkgindex_site pkgindex-site
