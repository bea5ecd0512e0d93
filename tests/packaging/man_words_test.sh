#!/usr/bin/env bash
# The man page keeps up with the binary. Read from the installed binary at
# test time, so a word that lands in the help texts must land in the page:
#   every option word that `fdcensus --help` and `fdcensus --logic run --help`
#   print is documented as an item of an option list (not just mentioned);
#   every environment variable the help names, and every one the sources read
#   with getenv, has its item under ENVIRONMENT;
#   both version lines (`--version`, `--logic run --version`) are quoted;
#   no quotation opens inside another; DIAGNOSTICS quotes each form of
#   message the binary prints; the window's first status line is named;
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

# A quotation opened inside another prints as "`kernel or `proc''".
nested=$(grep -E "\`[^'\`]*\`" <<<"$text" || true)
[[ -z $nested ]] || fail "a quotation is opened inside another: $nested"

# DIAGNOSTICS quotes the prefix of each form of message the binary prints
# (the common options', the census's, the console run's), and says when the
# usage follows.
diagnostics=$(sed -n '/^DIAGNOSTICS$/,/^[A-Z]/p' <<<"$text" | tr -s ' \n' '  ')
for words in "--interval x" "--logic run --top 3 --scan x" "--logic run --logging="; do
    # shellcheck disable=SC2086 # the words are split on purpose
    err=$(env -u DISPLAY "$binary" $words 2>&1 >/dev/null || true)
    prefix=$(head -n 1 <<<"$err" | grep -oE '^(fdcensus: )?(error: )?' | sed 's/ $//')
    [[ -n $prefix ]] || { fail "'fdcensus $words' printed no known prefix: $err"; continue; }
    grep -qF -- "\`$prefix" <<<"$diagnostics" ||
        fail "DIAGNOSTICS does not quote '$prefix', which 'fdcensus $words' begins with"
    if grep -q '^usage:' <<<"$err"; then
        grep -q 'usage' <<<"$diagnostics" ||
            fail "DIAGNOSTICS does not say that the usage follows '$prefix'"
    fi
done

# The status line the window opens with, until a button is pressed.
launch=$(sed -n 's/.*show_mock_report("\([^"]*\)").*/\1/p' "$src/app/window/window.cpp")
[[ -n $launch ]] || fail "no launch report found in app/window/window.cpp"
grep -qF -- "\"$launch\"" <<<"$(tr -s ' \n' '  ' <<<"$text")" ||
    fail "the window's first status line \"$launch\" is not named in the man page"

for theme in $(theme_names "$binary"); do
    grep -qE "(^|[^a-z-])${theme}([^a-z-]|\$)" <<<"$text" || fail "theme $theme is not named in the man page"
done
finish
