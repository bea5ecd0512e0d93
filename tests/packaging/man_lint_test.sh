#!/usr/bin/env bash
# The man page as the formatters see it: mandoc -T lint at its most pedantic
# level, groff with every warning, and man --warnings as lintian runs it.
# Each must report nothing.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
page="$src/man/fdcensus.1"

# mandoc also checks every .Xr against the manual database of this machine;
# those messages ("outdated mandoc.db lacks ss(8) entry", "referenced manual not
# found") are about which manuals this host has installed, not about the page.
lint=$(mandoc -T lint -W style "$page" 2>&1 |
    grep -vE 'mandoc\.db|referenced manual not found|lacks .* entry' || true)
[[ -z $lint ]] || fail "mandoc -T lint -W style reports:"$'\n'"$lint"

groff_out=$(groff -mandoc -ww -z "$page" 2>&1) || fail "groff -mandoc failed"
[[ -z $groff_out ]] || fail "groff -mandoc -ww -z reports:"$'\n'"$groff_out"

man_out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "man -l failed"
[[ -z $man_out ]] || fail "man --warnings -l reports:"$'\n'"$man_out"

# The page renders, with the sections a user looks for.
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "man -l shows no $section section"
done
for reference in 'ss(8)' 'lsof(8)' 'lsfd(1)' 'proc(5)'; do
    grep -qF "$reference" <<<"$text" || fail "SEE ALSO lacks $reference"
done
finish
