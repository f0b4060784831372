# bash completion for songtool: commands, options, inputs, arrangements of a source and
# machine names for --mute and --solo.
_songtool() {
    local cur prev words cword
    _init_completion || return

    local commands="compile decompile check info graph render loudness play help"
    # The options that take a value: the word after one is that value, not the input.
    local valued="-a --arrangement -o --output --mute --solo --from --to --block --loop"
    local command="" input="" arrangement="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *)
                if [[ " $valued " == *" ${words[i-1]} "* ]]; then
                    [[ ${words[i-1]} == -a || ${words[i-1]} == --arrangement ]] && arrangement=${words[i]}
                elif [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ -z $input ]]; then
                    input=${words[i]}
                fi
                ;;
        esac
    done

    case "$prev" in
        -a | --arrangement)
            [[ -r $input ]] &&
                COMPREPLY=($(compgen -W "$(sed -n 's/^\[arrangement\.\([A-Za-z0-9_]*\)\].*/\1/p' "$input")" -- "$cur"))
            return
            ;;
        --mute | --solo)
            # One comma-separated list: complete its last name, keeping the names before it. The
            # Master (slot 0) is never offered: it has no sends to mute, and it is always heard.
            if [[ -r $input ]]; then
                local done=${cur%"${cur##*,}"} names
                names=$("${words[0]}" info "$input" ${arrangement:+-a "$arrangement"} 2>/dev/null |
                    sed -n 's/^ *[1-9][0-9]*  \([^ ]*\) .*/\1/p')
                COMPREPLY=($(compgen -P "$done" -W "$names" -- "${cur##*,}"))
            fi
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        --from | --to | --block | --loop)
            return
            ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version --quiet" -- "$cur"))
        return
    fi
    local options="--help --quiet"
    case "$command" in
        compile) options+=" --arrangement --output" ;;
        decompile) options+=" --output" ;;
        check) options+=" --arrangement --no-render" ;;
        info) options+=" --arrangement" ;;
        graph) options+=" --arrangement --output" ;;
        render) options+=" --arrangement --output --float --block --mute --solo --from --to" ;;
        loudness) options+=" --arrangement --mute --solo" ;;
        play) options+=" --arrangement --from --to --loop --watch" ;;
        help)
            [[ -z $input ]] && COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -n $input ]]; then
        return
    elif [[ $command == loudness ]]; then
        _filedir '@(toml|img|wav|flac|ogg|opus|mp3)'
    elif [[ $command == compile ]]; then
        _filedir toml
    elif [[ $command == decompile ]]; then
        _filedir img
    else
        _filedir '@(toml|img)'
    fi
} && complete -F _songtool songtool
