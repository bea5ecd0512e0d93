#!/usr/bin/env bash
# lintian on the Debian package of this build tree: no error. Its warnings and
# notes are printed for the record (the README's Install section lists them).
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
shopt -s nullglob
debs=("$debdir"/fdcensus_*.deb)
[[ ${#debs[@]} -eq 1 ]] || { fail "want one package in $debdir, found ${#debs[@]}"; finish; }
report=$(lintian --fail-on error --display-info "${debs[0]}" 2>&1) || fail "lintian reports errors"
grep -v 'running with root privileges' <<<"$report" || true
grep -q '^E: ' <<<"$report" && fail "lintian errors above"
finish
