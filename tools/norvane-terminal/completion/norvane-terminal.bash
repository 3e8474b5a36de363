# bash completion for norvane-terminal: commands, sub-commands, options, export names for
# `call` and fault kinds for `fault add` (from the console itself), shipped profile names for
# `init --profile`.
_norvane_terminal() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local commands="init status reg trace fault call report install uninstall help"
    case $prev in
        --dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --profile) COMPREPLY=($(compgen -W "default usi mmc csr" -- "$cur") $(compgen -f -X '!*.json' -- "$cur")); return ;;
        --type) COMPREPLY=($(compgen -W "dword sz expand_sz multi_sz binary qword" -- "$cur")); return ;;
    esac
    # The command and its sub-command: the first words that are not options.
    local cmd="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --dir) ((i++)) ;;
            -*) ;;
            *) if [[ -z $cmd ]]; then cmd=${words[i]}; elif [[ -z $sub ]]; then sub=${words[i]}; fi ;;
        esac
    done
    local opts=""
    case $cmd in
        "") COMPREPLY=($(compgen -W "$commands --dir --help --version" -- "$cur")); return ;;
        help) [[ -z $sub ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        init) opts="--profile --force --shared" ;;
        status|report) opts="--json" ;;
        trace) opts="-n --follow --json --clear" ;;
        reg)
            [[ -z $sub ]] && { COMPREPLY=($(compgen -W "get set delete export import" -- "$cur")); return; }
            case $sub in
                get) opts="--json" ;;
                set) opts="--type" ;;
                export|import) COMPREPLY=($(compgen -f -- "$cur")); return ;;
            esac ;;
        fault)
            [[ -z $sub ]] && { COMPREPLY=($(compgen -W "add list clear" -- "$cur")); return; }
            case $sub in
                add)
                    # The kind is the word after "add": the kinds the console's help lists.
                    local kind="" seen=0
                    for ((i = 1; i < cword; i++)); do
                        case ${words[i]} in
                            --dir|--count|--error) ((i++)) ;;
                            -*) ;;
                            *) ((seen++)); [[ $seen -eq 3 ]] && kind=${words[i]} ;;
                        esac
                    done
                    if [[ -z $kind && $cur != -* ]]; then
                        local kinds
                        kinds=$("${words[0]}" fault add --help 2>/dev/null |
                                awk '/^Kinds:/ {on=1; next} /^[^ ]/ {on=0} on && /^  [a-z]/ {print $1}')
                        COMPREPLY=($(compgen -W "$kinds" -- "$cur"))
                        return
                    fi
                    opts="--count --always --error" ;;
                list) opts="--json" ;;
            esac ;;
        call)
            if [[ -z $sub && $cur != -* ]]; then
                local names
                names=$("${words[0]}" call --list 2>/dev/null | awk '{print $1}')
                COMPREPLY=($(compgen -W "$names" -- "$cur"))
                return
            fi
            opts="--json --library --list" ;;
        install|uninstall) opts="--json" ;;
    esac
    COMPREPLY=($(compgen -W "$opts --help --dir" -- "$cur"))
}
complete -F _norvane_terminal norvane-terminal
