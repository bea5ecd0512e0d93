#!/usr/bin/env bash
# The man page keeps up with the binary. Read from the installed binary at
# test time, so a word that lands in the help texts must land in the page:
#   every option word that `fdcensus --help` and `fdcensus --logic run --help`
#   print is documented as an item of an option list (not just mentioned);
#   every environment variable the help names, and every one the sources read
#   with getenv, has its item under ENVIRONMENT;
#   both version lines (`--version`, `--logic run --version`) are quoted;
#   every theme `fdcensus --theme` lists is named.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
binary=$(staged_binary)
page="$stage/usr/share/man/man1/fdcensus.1"
[[ -f $page ]] || { fail "$page is not installed"; finish; }

text=$(mandoc -T ascii -O width=200 "$page" | col -bx)
help=$(help_texts "$binary")
[[ -n $help ]] || { fail "the binary printed no help"; finish; }

# An item's tag starts a line (after the indent), alone or in a list such as
# "--verbose, --quiet" or "--theme [name], --theme=name".
is_item() {
    local word=$1
    grep -qE -- "^ +([^ ].*, )?${word}([ =,]|\$)" <<<"$text"
}
is_mentioned() {
    grep -qE -- "(^|[^a-z0-9-])${1}([^a-z0-9-]|\$)" <<<"$text"
}

words=$(option_words <<<"$help")
count=0
for word in $words; do
    count=$((count + 1))
    if ! is_mentioned "$word"; then
        fail "$word (printed by the help) is not in the man page"
    elif ! is_item "$word"; then
        fail "$word (printed by the help) is mentioned in the man page but has no item of its own"
    fi
done
((count >= 16)) || fail "only $count option words found in the help texts: $words"

environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$text")
variables=$( {
    grep -oE 'QUILLKIT_[A-Z_]+' <<<"$help" || true
    grep -rhoE 'getenv\("[A-Z_]+"\)' "$src/app" "$src/shell" "$src/draw" "$src/widgets" |
        sed -E 's/getenv\("([A-Z_]+)"\)/\1/'
} | LC_ALL=C sort -u)
for variable in $variables; do
    grep -qE "^ +${variable}\$" <<<"$environment" ||
        fail "environment variable $variable has no item under ENVIRONMENT"
done

for line in "$(run_clean "$binary" --version)" "$(run_clean "$binary" --logic run --version)"; do
    grep -qF -- "$line" <<<"$text" || fail "the version line '$line' is not in the man page"
done

for theme in $(theme_names "$binary"); do
    grep -qE "(^|[^a-z-])${theme}([^a-z-]|\$)" <<<"$text" || fail "theme $theme is not named in the man page"
done
finish
