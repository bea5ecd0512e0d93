#!/usr/bin/env bash
# Fixture: the build tree installed under /usr into WORK_DIR/stage, the
# layout every test of the installed files reads.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
[[ -x $stage/usr/bin/fdcensus ]] || fail "no executable $stage/usr/bin/fdcensus after the install"
finish
