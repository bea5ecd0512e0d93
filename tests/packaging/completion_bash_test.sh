#!/usr/bin/env bash
# The installed bash completion, driven the way bash drives it (COMP_WORDS,
# COMP_CWORD, COMP_LINE, COMP_POINT, then the function `complete -p` names),
# with the installed binary first in PATH. Once under bash-completion, as an
# interactive shell loads it, and once in a bare bash without it.
#   every option word of both help texts (read from the binary now) is offered
#   at the start; after "--logic run" exactly the census help's words;
#   --theme offers the names `fdcensus --theme` lists; --render-mode its modes;
#   --logic its commands; every word whose help line shows a FILE placeholder
#   completes file names; a number completes nothing; a value glued on with
#   "=" is completed only for the common options (as the program reads
#   "--theme=nord" and "--logging=FILE", but no census word so).
# A stand-in binary that prints the later issues' help lines checks that words
# still to land are completed from their help lines alone (--output a file,
# --scan its three values, --json no value).
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
binary=$(staged_binary)
script="$stage/usr/share/bash-completion/completions/fdcensus"
[[ -f $script ]] || { fail "$script is not installed"; finish; }
make_scratch

# The driver: one bash that sources the completion and answers one request
# per line of standard input: the words, separated by tabs; the last one is
# being completed. It prints the candidates, one line, blank-separated, sorted.
cat >"$tmp/driver.bash" <<'DRIVER'
[[ $1 == with ]] && source /usr/share/bash-completion/bash_completion
source "$2"
function=$(complete -p fdcensus | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || { echo "no completion registered for fdcensus" >&2; exit 1; }
while IFS=$'\t' read -r -a COMP_WORDS; do
    [[ ${#COMP_WORDS[@]} -gt 0 ]] || continue
    [[ ${COMP_WORDS[-1]} == "<empty>" ]] && COMP_WORDS[-1]=
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # The line as typed: words joined by blanks, but "=" glued to its option.
    COMP_LINE=${COMP_WORDS[0]}
    for ((i = 1; i <= COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]]; then
            COMP_LINE+=${COMP_WORDS[i]}
        else
            COMP_LINE+=" ${COMP_WORDS[i]}"
        fi
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" fdcensus "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
    echo
done
DRIVER

# complete MODE WORD... : the candidates for the last word ("<empty>" for "").
complete_words() {
    local mode=$1
    shift
    (
        IFS=$'\t'
        printf '%s\n' "$*"
    ) | (cd "$tmp/files" && PATH="$bin_dir:$PATH" bash --norc --noprofile "$tmp/driver.bash" "$mode" "$script")
}

# expect MODE "expected candidates" WORD...
expect() {
    local mode=$1 expected=$2
    shift 2
    local actual
    actual=$(complete_words "$mode" "$@")
    [[ $actual == "$expected" ]] || fail "[$mode bash-completion] '$*': expected '$expected', got '$actual'"
}

# includes MODE "words" WORD... : every one of the words is offered.
includes() {
    local mode=$1 wanted=$2 word
    shift 2
    local actual
    actual=" $(complete_words "$mode" "$@") "
    for word in $wanted; do
        [[ $actual == *" $word "* ]] || fail "[$mode bash-completion] '$*': $word is not offered (got:$actual)"
    done
}

mkdir -p "$tmp/files/logs"
touch "$tmp/files/run.csv" "$tmp/files/report.prom"
bin_dir=$(dirname "$binary")
help=$(help_texts "$binary")
all_words=$(option_words <<<"$help" | tr '\n' ' ')
census_words=$(run_clean "$binary" --logic run --help | option_words | tr '\n' ' ')
census_words=${census_words% }
themes=$(theme_names "$binary" | LC_ALL=C sort | tr '\n' ' ')
themes=${themes% }
# The words whose help line shows a file placeholder: "  --logging FILE.csv  ...".
file_words=$(sed -nE 's/^ +(--[a-z][a-z0-9-]*)[ =]FILE[^ ]*( .*)?$/\1/p' <<<"$help" | LC_ALL=C sort -u)
[[ -n $file_words ]] || fail "no help line shows a FILE placeholder"

for mode in with without; do
    includes $mode "$all_words" fdcensus "<empty>"
    includes $mode "$all_words" fdcensus --
    expect $mode "$census_words" fdcensus --logic run "<empty>"
    expect $mode "$census_words" fdcensus --theme nord --logic run --top 3 --
    expect $mode "mock run selftest" fdcensus --logic "<empty>"
    expect $mode "selftest" fdcensus --top 3 --logic se
    expect $mode "" fdcensus --logic mock "<empty>"
    expect $mode "nord" fdcensus --theme n
    expect $mode "nord" fdcensus --theme = n
    expect $mode "$themes" fdcensus --theme "<empty>"
    expect $mode "$themes" fdcensus --top 3 --theme =
    expect $mode "dirty immediate retained" fdcensus --render-mode "<empty>"
    expect $mode "retained" fdcensus --render-mode = re
    expect $mode "" fdcensus --top "<empty>"
    expect $mode "" fdcensus --geometry "<empty>"
    expect $mode "--selftest" fdcensus --top 3 --sel
    for word in $file_words; do
        includes $mode "run.csv report.prom logs" fdcensus "$word" "<empty>"
        expect $mode "run.csv" fdcensus "$word" ru
    done
    expect $mode "run.csv" fdcensus --logic run --logging ru
    # "=" after a census word or --logic: a form the program refuses.
    expect $mode "" fdcensus --scan = k
    expect $mode "" fdcensus --logic run --scan = "<empty>"
    expect $mode "" fdcensus --output = ru
    expect $mode "" fdcensus --logic = "<empty>"
    expect $mode "run.csv" fdcensus --logging = ru
    expect $mode "run.csv" fdcensus --logic run --top 3 --logging = ru
    expect $mode "run.csv" fdcensus --screenshot = ru
done

# Words the census may gain later, from their help lines alone: a stand-in binary that
# adds them to the census help of the real one.
mkdir -p "$tmp/future"
cat >"$tmp/future/fdcensus" <<FUTURE
#!/usr/bin/env bash
if [[ "\$*" == "--logic run --help" ]]; then
    "$binary" "\$@"
    printf '%s\n' \
        "  --kinds     split each row's sockets into TCP, UDP, UNIX and other" \
        "  --limits    show each row's descriptors and soft limit; WARN near it" \
        "  --json      one JSON object instead of the table" \
        "  --prometheus  Prometheus text format instead of the table" \
        "  --output FILE  write the report to FILE, replaced whole or not at all" \
        "  --watch SECONDS  repeat every SECONDS; show each row's change" \
        "  --rounds N  stop a watch after N rounds" \
        "  --scan auto|proc|kernel  how to count (default auto)"
    exit 0
fi
exec "$binary" "\$@"
FUTURE
chmod +x "$tmp/future/fdcensus"
bin_dir="$tmp/future"
for mode in with without; do
    includes $mode "--kinds --limits --json --prometheus --output --watch --rounds --scan" fdcensus --
    includes $mode "run.csv report.prom logs" fdcensus --output "<empty>"
    expect $mode "report.prom" fdcensus --logic run --json --output rep
    expect $mode "auto kernel proc" fdcensus --scan "<empty>"
    expect $mode "" fdcensus --watch "<empty>"
    expect $mode "" fdcensus --rounds "<empty>"
    expect $mode "--json" fdcensus --prometheus --js
done
finish
