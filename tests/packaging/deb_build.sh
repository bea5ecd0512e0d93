#!/usr/bin/env bash
# Fixture: the Debian package of this build tree, in WORK_DIR/deb, built by
# the same script as make deb.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

rm -rf "$debdir"
mkdir -p "$debdir"
"$src/packaging/build-deb.sh" "$build" "$debdir"
finish
