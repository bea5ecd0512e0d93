#!/usr/bin/env bash
# Removes what `make install` laid out: make uninstall.
#   packaging/uninstall.sh BUILD_DIR PREFIX [DESTDIR]
#
# The list of files is the one `cmake --install BUILD_DIR --prefix PREFIX`
# writes now, taken from an install into a scratch directory, so it is always
# exactly the install rules' list (contrib/ examples included) and does not
# depend on a manifest left by an earlier install. Only files are removed, and
# of the directories only the package's own (share/doc/fdcensus and below)
# when they are empty; shared ones such as bin/ or share/man/man1 stay.
set -euo pipefail

[[ $# -ge 2 && $# -le 3 ]] || {
    echo "usage: $0 BUILD_DIR PREFIX [DESTDIR]" >&2
    exit 2
}
build=$1
prefix=${2%/}
destdir=${3:-}
destdir=${destdir%/}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix "$prefix" >/dev/null

removed=0
while IFS= read -r -d '' file; do
    target="$destdir${file#"$scratch"}"
    if [[ -e $target || -L $target ]]; then
        rm -f -- "$target"
        echo "-- Removed: $target"
        removed=$((removed + 1))
    fi
done < <(find "$scratch" \( -type f -o -type l \) -print0 | sort -z)

doc="$destdir$prefix/share/doc/fdcensus"
[[ -d $doc ]] && find "$doc" -depth -type d -empty -delete
echo "-- Uninstalled $removed files from $destdir$prefix"
