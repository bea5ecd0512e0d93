#!/usr/bin/env bash
# Builds the Debian package fdcensus_<version>_<arch>.deb from a built tree.
#   packaging/build-deb.sh BUILD_DIR OUT_DIR [--lintian]
#
# BUILD_DIR is a configured CMake tree whose fdcensus target is built (make deb
# builds one with Debian's hardening flags; the packaging tests use their own).
# The files come from `cmake --install BUILD_DIR --prefix /usr`, then the binary
# is stripped, the manual page compressed, the zsh completion moved to
# /usr/share/zsh/vendor-completions (Debian's zsh reads packages' completions
# there, not from /usr/share/zsh/site-functions), and the Debian changelog and
# copyright added as /usr/share/doc/fdcensus/changelog.gz (a native package:
# the project packages itself) and copyright. Depends is computed by
# dpkg-shlibdeps from the binary, the control file by dpkg-gencontrol from
# packaging/debian/control and packaging/debian/changelog. The version is the
# CMake project version, and must agree with the changelog's top entry and the
# binary's --version line. With --lintian, lintian checks the package and any
# error fails the build; its warnings are printed.
#
# OUT_DIR receives the package and its work tree src/, laid out as the dpkg
# tools expect: src/debian/ with the control file and changelog, and
# src/debian/fdcensus/ with the package's files.
set -euo pipefail

usage() {
    echo "usage: $0 BUILD_DIR OUT_DIR [--lintian]" >&2
    exit 2
}
[[ $# -ge 2 && $# -le 3 ]] || usage
build=$(realpath "$1")
out=$(realpath -m "$2")
run_lintian=false
[[ $# -eq 3 ]] && { [[ $3 == --lintian ]] || usage; run_lintian=true; }
source_dir=$(realpath "$(dirname "$0")/..")
debian_dir="$source_dir/packaging/debian"

fail() {
    echo "build-deb: $*" >&2
    exit 1
}

[[ -f $build/CMakeCache.txt ]] || fail "$build is not a configured build tree"
[[ -x $build/fdcensus ]] || fail "$build/fdcensus is not built"

# One version for the package, the changelog and the binary.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
changelog_version=$(dpkg-parsechangelog -l "$debian_dir/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
    fail "packaging/debian/changelog is at $changelog_version, the project at $version: add an entry"
binary_version=$("$build/fdcensus" --version)
[[ $binary_version == "fdcensus $version" ]] ||
    fail "the binary says '$binary_version', the project version is $version"

src="$out/src"
root="$src/debian/fdcensus"
rm -rf "$src"
rm -f "$out"/fdcensus_*.deb
mkdir -p "$root"

# The installed files, as make install lays them out under /usr.
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/fdcensus"
gzip -9n "$root/usr/share/man/man1/fdcensus.1"
mkdir -p "$root/usr/share/zsh/vendor-completions"
mv "$root/usr/share/zsh/site-functions/_fdcensus" "$root/usr/share/zsh/vendor-completions/"
rmdir "$root/usr/share/zsh/site-functions"
doc="$root/usr/share/doc/fdcensus"
gzip -9n -c "$debian_dir/changelog" >"$doc/changelog.gz"
cp "$debian_dir/copyright" "$doc/copyright"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/fdcensus"

# Control file: Depends from the libraries the binary links, Installed-Size
# from the tree, Version and Architecture from the changelog and the host.
cp "$debian_dir/control" "$debian_dir/changelog" "$src/debian/"
(
    cd "$src"
    mkdir -p debian/fdcensus/DEBIAN
    dpkg-shlibdeps -Tdebian/substvars -edebian/fdcensus/usr/bin/fdcensus
    dpkg-gencontrol -pfdcensus -Pdebian/fdcensus -Tdebian/substvars -fdebian/files
)
(
    cd "$root"
    find . -type f ! -path './DEBIAN/*' -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' md5sum >DEBIAN/md5sums
)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
arch=$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control")
deb="$out/fdcensus_${version}_${arch}.deb"
[[ -f $deb ]] || fail "dpkg-deb did not write $deb"
echo "$deb"

if $run_lintian; then
    # Errors fail the build; warnings and notes are shown for the record.
    lintian --fail-on error --display-info "$deb"
fi
