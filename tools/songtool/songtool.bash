# bash completion for songtool: commands, options, inputs, arrangements of a source and
# machine names for --mute and --solo.
_songtool() {
    local cur prev words cword
    _init_completion || return

    local commands="compile decompile check info graph render loudness play"
    local command="" input="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ -z $input && ${words[i-1]} != -* ]]; then
                    input=${words[i]}
                fi
                ;;
        esac
    done

    case "$prev" in
        -a | --arrangement)
            [[ $input == *.toml && -r $input ]] &&
                COMPREPLY=($(compgen -W "$(sed -n 's/^\[arrangement\.\([A-Za-z0-9_]*\)\].*/\1/p' "$input")" -- "$cur"))
            return
            ;;
        --mute | --solo)
            [[ -r $input ]] &&
                COMPREPLY=($(compgen -W "$(songtool info "$input" 2>/dev/null | sed -n 's/^ *[0-9][0-9]*  \([^ ]*\) .*/\1/p')" -- "${cur##*,}"))
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        --from | --to | --block)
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
        info | loudness) options+=" --arrangement" ;;
        graph) options+=" --arrangement --output" ;;
        render) options+=" --arrangement --output --float --block --mute --solo --from --to" ;;
        play) options+=" --arrangement --from" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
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
