#!/usr/bin/env bash
# The installed zsh completion, in a real interactive zsh on a pseudo-terminal
# (zsh/zpty): compinit with the installed site-functions directory, the
# installed binary first in PATH, Tab pressed after each test line. A wrapper
# around compadd records the candidates each Tab offered, and the widget bound
# to Tab records the line before and after it.
#   every option word of both help texts (read from the binary now) is offered
#   for "--"; after "--logic run" only the census help's words; --theme offers
#   the names `fdcensus --theme` lists and inserts a unique one; --render-mode
#   its modes; --logic its commands; file words complete file names; a value
#   glued on with "=" only for the common options.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
binary=$(staged_binary)
functions_dir="$stage/usr/share/zsh/site-functions"
[[ -f $functions_dir/_fdcensus ]] || { fail "$functions_dir/_fdcensus is not installed"; finish; }
zsh -n "$functions_dir/_fdcensus" || fail "zsh -n: syntax errors in _fdcensus"
make_scratch

cat >"$tmp/drive.zsh" <<'DRIVE'
# zsh -f drive.zsh FUNCTIONS_DIR OUT LINE...
zmodload zsh/zpty
functions_dir=$1 out=$2
shift 2
: >| $out
zpty -b shell zsh -f -i
zpty -w shell "PS1='%% '; fpath=($functions_dir \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { if (( \${@[(I)-[OAD]*]} == 0 )); then local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \"+ \"\$^hits >> $out; fi; builtin compadd \"\$@\"; }"
zpty -w shell "record-tab() { print -r -- \"< \$BUFFER\" >> $out; zle complete-word; print -r -- \"> \$BUFFER\" >> $out; }; zle -N record-tab; bindkey '^I' record-tab"
n=0
for line in "$@"; do
    zpty -w -n shell "$line"$'\t'
    (( n++ ))
    for i in {1..200}; do
        (( $(grep -c '^> ' $out) >= n )) && break
        sleep 0.05
    done
    zpty -w -n shell $'\C-e\C-u'
done
zpty -w shell exit
zpty -d shell
DRIVE

lines=(
    'fdcensus --'
    'fdcensus --logic run --'
    'fdcensus --logic '
    'fdcensus --theme n'
    'fdcensus --theme '
    'fdcensus --theme=gi'
    'fdcensus --render-mode '
    'fdcensus --top 3 --sel'
    'fdcensus --logging ru'
    'fdcensus --screenshot '
    'fdcensus --scan=k'
    'fdcensus --logic run --output=ru'
    'fdcensus --logging=ru'
)
mkdir -p "$tmp/files/logs"
touch "$tmp/files/run.csv" "$tmp/files/shot.png"
(cd "$tmp/files" && PATH="$(dirname "$binary"):$PATH" timeout 120 zsh -f "$tmp/drive.zsh" \
    "$functions_dir" "$tmp/out" "${lines[@]}") || fail "the zsh driver failed"

# The candidates ("+" lines) and the line after the Tab (">") for test line $1.
candidates() {
    awk -v line="< $1" '$0 == line { on = 1; next } on && /^> / { exit } on && /^\+ / { print substr($0, 3) }' \
        "$tmp/out" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}
after_tab() {
    awk -v line="< $1" '$0 == line { on = 1; next } on && /^> / { print substr($0, 3); exit }' "$tmp/out"
}
expect() {
    local actual
    actual=$(candidates "$1")
    [[ $actual == "$2" ]] || fail "[zsh] '$1': expected '$2', got '$actual'"
}
includes() {
    local actual word
    actual=" $(candidates "$1") "
    for word in $2; do
        [[ $actual == *" $word "* ]] || fail "[zsh] '$1': $word is not offered (got:$actual)"
    done
}

help=$(help_texts "$binary")
includes 'fdcensus --' "$(option_words <<<"$help")"
census_words=$(run_clean "$binary" --logic run --help | option_words | tr '\n' ' ')
expect 'fdcensus --logic run --' "${census_words% }"
expect 'fdcensus --logic ' "mock run selftest"
expect 'fdcensus --theme n' "nord"
[[ $(after_tab 'fdcensus --theme n') == 'fdcensus --theme nord ' ]] ||
    fail "[zsh] Tab after 'fdcensus --theme n' gives '$(after_tab 'fdcensus --theme n')'"
themes=$(theme_names "$binary" | LC_ALL=C sort | tr '\n' ' ')
expect 'fdcensus --theme ' "${themes% }"
expect 'fdcensus --theme=gi' "github-dark github-light"
expect 'fdcensus --render-mode ' "dirty immediate retained"
[[ $(after_tab 'fdcensus --top 3 --sel') == 'fdcensus --top 3 --selftest ' ]] ||
    fail "[zsh] Tab after 'fdcensus --top 3 --sel' gives '$(after_tab 'fdcensus --top 3 --sel')'"
[[ $(after_tab 'fdcensus --logging ru') == 'fdcensus --logging run.csv ' ]] ||
    fail "[zsh] Tab after 'fdcensus --logging ru' gives '$(after_tab 'fdcensus --logging ru')'"
includes 'fdcensus --screenshot ' "logs run.csv shot.png"
expect 'fdcensus --scan=k' ""
[[ $(after_tab 'fdcensus --scan=k') == 'fdcensus --scan=k' ]] ||
    fail "[zsh] Tab after 'fdcensus --scan=k' gives '$(after_tab 'fdcensus --scan=k')'"
expect 'fdcensus --logic run --output=ru' ""
[[ $(after_tab 'fdcensus --logging=ru') == 'fdcensus --logging=run.csv ' ]] ||
    fail "[zsh] Tab after 'fdcensus --logging=ru' gives '$(after_tab 'fdcensus --logging=ru')'"
finish
