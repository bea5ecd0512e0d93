# bash completion for fdcensus                                -*- shell-script -*-
#
# The option words, and which of them take a value, are read from the
# program's own help texts each time, so this file holds no copy of them and
# completes every word the installed binary knows:
#   fdcensus --help                the common options and the app options line
#   fdcensus --logic run --help    the census words and the console options
# An option takes a value when its help line shows a placeholder after it
# ("--top N", "--logging FILE.csv", "--theme <name>", "--scan auto|proc|kernel").
# A FILE placeholder completes file names, a|b|c and the values listed after
# MODE complete those words, --theme completes the names `fdcensus --theme`
# lists, and --logic its three commands. After "--logic run" only the census
# words and console options are offered, as only they are read there.
# A value glued on with "=" ("--theme=nord") is completed only for the words
# listed under a "common ... options:" caption, the only ones the program
# reads that way; a census word takes its value as the next word alone.

# shellcheck disable=SC2207 # COMPREPLY=($(compgen ...)) is the completion idiom

# Runs the binary being completed with the toolkit's variables cleared, so
# that a bad QUILLKIT_THEME cannot turn a help text into an error.
_fdcensus_run() {
    env -u QUILLKIT_THEME -u QUILLKIT_RENDER_MODE "$_fdcensus_cmd" "$@" 2>/dev/null
}

# Fills _fdcensus_words (every option word), _fdcensus_args (one
# "word placeholder [values]" entry per word that takes a value) and
# _fdcensus_glued (the words of those that also take "word=value") from help
# text on standard input.
_fdcensus_parse_help() {
    _fdcensus_words=()
    _fdcensus_args=()
    _fdcensus_glued=()
    local line head tail token word placeholder values common=false
    local -a tokens
    local option_line='^ +(--[a-z][a-z0-9-]*)([ =]([^ ]+))?(  +(.*))?$'
    local value_shape='^([A-Z][A-Z0-9]*(\.[a-z0-9]+)?|[A-Z]x[A-Z]|<[a-z]+>|[a-z]+(\|[a-z]+)+)$'
    local value_list='^[a-z]+(\|[a-z]+)+$'
    while IFS= read -r line; do
        # A line that is not indented starts a part of the help: the common
        # options' parts are captioned "common options:" and "common console options:".
        if [[ $line != " "* ]]; then
            common=false
            [[ $line =~ ^common\ ([a-z]+\ )?options:$ ]] && common=true
        fi
        # Every "--word" anywhere on the line, also in "[--top N]" or "--theme=<name>".
        read -r -a tokens <<<"${line//[\[\]\(\),;]/ }"
        for token in "${tokens[@]}"; do
            [[ $token == --[a-z]* ]] || continue
            word=${token%%=*}
            word=${word%.}
            [[ " ${_fdcensus_words[*]} " == *" $word "* ]] || _fdcensus_words+=("$word")
        done
        # An option line: "  --word PLACEHOLDER  description", the option column
        # ending at the first run of two blanks.
        [[ $line =~ $option_line ]] || continue
        word=${BASH_REMATCH[1]}
        placeholder=${BASH_REMATCH[3]}
        tail=${BASH_REMATCH[5]}
        [[ $placeholder =~ $value_shape ]] || continue
        values=
        if [[ $placeholder == *"|"* ]]; then
            values=${placeholder//|/ }
        elif [[ $placeholder == MODE ]]; then
            head=${tail%% *}
            [[ $head =~ $value_list ]] && values=${head//|/ }
        fi
        _fdcensus_args+=("$word $placeholder $values")
        $common && _fdcensus_glued+=("$word")
    done
}

# The "placeholder [values]" of an option word, or nothing when it takes none.
_fdcensus_arg_of() {
    local entry
    for entry in "${_fdcensus_args[@]}"; do
        [[ $entry == "$1 "* ]] && {
            printf '%s\n' "${entry#"$1 "}"
            return 0
        }
    done
    return 1
}

_fdcensus_themes() {
    _fdcensus_run --theme | while read -r name _; do
        [[ $name == Available ]] || printf '%s\n' "$name"
    done
}

# Completes the value of option $1 in $cur; false when $1 takes no value.
_fdcensus_value() {
    local option=$1 arg placeholder values
    if [[ $option == --logic ]]; then
        COMPREPLY=($(compgen -W 'mock selftest run' -- "$cur"))
        return 0
    fi
    arg=$(_fdcensus_arg_of "$option") || return 1
    read -r placeholder values <<<"$arg"
    if [[ $option == --theme ]]; then
        COMPREPLY=($(compgen -W "$(_fdcensus_themes)" -- "$cur"))
    elif [[ -n $values ]]; then
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
    elif [[ $placeholder == FILE* ]]; then
        if declare -F _filedir >/dev/null; then
            _filedir
        else
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
    else
        COMPREPLY=() # a number or a size: nothing to offer
    fi
    return 0
}

_fdcensus() {
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Without bash-completion: the raw words, "--opt=value" split at "=".
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        if [[ $cur == = ]]; then
            cur=
            split=true
        elif [[ $prev == = && $cword -ge 2 ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
            split=true
        elif [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
            split=true
        fi
    fi

    local _fdcensus_cmd=${words[0]/#\~/$HOME}
    command -v "$_fdcensus_cmd" >/dev/null 2>&1 || return 0
    local -a _fdcensus_words _fdcensus_args _fdcensus_glued

    # Where are we: before --logic, right after it, or among the words of
    # "--logic run" (read by the census alone)?
    local i scope=all
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == --logic ]]; then
            if ((i + 1 == cword)); then
                scope=logic
            elif [[ ${words[i + 1]} == run ]]; then
                scope=census
            else
                scope=none
            fi
            break
        fi
    done
    case $scope in
    logic)
        COMPREPLY=($(compgen -W 'mock selftest run' -- "$cur"))
        return 0
        ;;
    none) return 0 ;;
    census) _fdcensus_parse_help < <(_fdcensus_run --logic run --help) ;;
    all) _fdcensus_parse_help < <(_fdcensus_run --help; _fdcensus_run --logic run --help) ;;
    esac

    # "--word=": a value only where the program reads one glued on.
    if $split; then
        [[ " ${_fdcensus_glued[*]} " == *" $prev "* ]] && _fdcensus_value "$prev"
        return 0
    fi
    # A value is the next word whatever it looks like, as the parsers read it.
    [[ $prev == --* ]] && _fdcensus_value "$prev" && return 0
    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_fdcensus_words[*]}" -- "$cur"))
    fi
    return 0
} &&
    complete -F _fdcensus fdcensus

# ex: filetype=sh
