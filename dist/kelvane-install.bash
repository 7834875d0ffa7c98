# Bash completion of kelvane-install: its options, the file of --answers,
# and the actions it takes as operands. Plain compgen, so that it works with
# the bash-completion package and without it.
_kelvane_install() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--help --version --answers --print-answers --dry-run"
    local actions="install configure start-rpcd start-cdslited remove unconfigure"
    COMPREPLY=()
    case $cur in
        --answers=*)
            COMPREPLY=($(compgen -f -- "${cur#--answers=}"))
            return
            ;;
        -*)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            return
            ;;
    esac
    if [ "$prev" = --answers ]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "$actions" -- "$cur"))
}
complete -F _kelvane_install -o filenames kelvane-install
