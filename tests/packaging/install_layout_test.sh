#!/usr/bin/env bash
# make install and make uninstall at the root, with PREFIX and DESTDIR: the
# exact file list, an executable binary that runs, and an uninstall that
# removes every installed file and nothing else.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
make_scratch

# The test may run under make (make check): its jobserver and variables are
# not this make's business.
root_make() {
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u MAKEOVERRIDES -u PREFIX -u DESTDIR \
        make --no-print-directory -C "$src" BUILD="$build" "$@"
}

# PREFIX and DESTDIR given.
dest="$tmp/dest"
root_make install PREFIX=/opt/fdc-test DESTDIR="$dest" >"$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "make install PREFIX=/opt/fdc-test DESTDIR=$dest failed"; finish; }
same_list "make install PREFIX=/opt/fdc-test DESTDIR=..." \
    "$(expected_install_files opt/fdc-test)" "$(files_below "$dest")"
binary="$dest/opt/fdc-test/bin/fdcensus"
[[ -x $binary ]] || fail "$binary is not executable"
version=$(run_clean "$binary" --version) || fail "$binary --version failed"
[[ $version == "$(run_clean "$build/fdcensus" --version)" ]] ||
    fail "the installed binary says '$version'"
for file in man/man1/fdcensus.1 applications/fdcensus.desktop icons/hicolor/scalable/apps/fdcensus.svg; do
    [[ ! -x $dest/opt/fdc-test/share/$file ]] || fail "share/$file is executable"
done

# A file that is not ours, beside ours, survives the uninstall.
echo keep >"$dest/opt/fdc-test/bin/other-tool"
root_make uninstall PREFIX=/opt/fdc-test DESTDIR="$dest" >"$tmp/uninstall.log" ||
    { cat "$tmp/uninstall.log" >&2; fail "make uninstall failed"; }
same_list "files left after make uninstall" "opt/fdc-test/bin/other-tool" "$(files_below "$dest")"
[[ ! -e $dest/opt/fdc-test/share/doc/fdcensus ]] || fail "share/doc/fdcensus is left after make uninstall"

# The default PREFIX is /usr/local.
dest="$tmp/dest-default"
root_make install DESTDIR="$dest" >"$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "make install DESTDIR=$dest failed"; }
same_list "make install DESTDIR=... (default PREFIX)" \
    "$(expected_install_files usr/local)" "$(files_below "$dest")"
root_make uninstall DESTDIR="$dest" >/dev/null || fail "make uninstall DESTDIR=$dest failed"
same_list "files left after make uninstall (default PREFIX)" "" "$(files_below "$dest")"

finish
