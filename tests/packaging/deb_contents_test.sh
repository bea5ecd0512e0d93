#!/usr/bin/env bash
# The Debian package of this build tree:
#   its control fields: the name, the binary's version, the host architecture,
#   and a Depends that names the package of every library the binary links
#   (found with readelf and dpkg -S, independently of dpkg-shlibdeps);
#   its files: exactly the install layout under /usr, the man page compressed,
#   the zsh completion in Debian's vendor-completions, plus the Debian
#   copyright and changelog;
#   unpacked with dpkg -x into a throwaway root: the installed binary prints its
#   version and runs a census, man -l renders the installed page without a
#   warning, the changelog's version is the package's.
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
shopt -s nullglob
debs=("$debdir"/fdcensus_*.deb)
[[ ${#debs[@]} -eq 1 ]] || { fail "want one package in $debdir, found ${#debs[@]}"; finish; }
deb=${debs[0]}
make_scratch

version_line=$(run_clean "$build/fdcensus" --version)
version=${version_line#fdcensus }
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "fdcensus_${version}_${arch}.deb" ]] || fail "the package is named $(basename "$deb")"
field() {
    dpkg-deb -f "$deb" "$1"
}
[[ $(field Package) == fdcensus ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the binary says $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Installed-Size) ]] || fail "no Installed-Size"

depends=$(field Depends)
[[ -n $depends ]] || fail "no Depends"
for library in $(readelf -d "$build/fdcensus" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
    [[ -n $path ]] || { fail "$library is not known to ldconfig"; continue; }
    owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) ||
        { fail "no package owns $path"; continue; }
    owner=${owner%%:*}
    named=false
    IFS=, read -r -a alternatives <<<"${depends//|/,}"
    for dependency in "${alternatives[@]}"; do
        read -r name _ <<<"$dependency"
        [[ $name == "$owner" ]] && named=true
    done
    $named || fail "Depends '$depends' does not name $owner (for $library)"
done

# Files: the install layout, with the Debian changes.
expected=$( {
    expected_install_files usr | sed 's|^usr/share/man/man1/fdcensus.1$|&.gz|
        s|^usr/share/zsh/site-functions/|usr/share/zsh/vendor-completions/|'
    printf '%s\n' usr/share/doc/fdcensus/copyright usr/share/doc/fdcensus/changelog.gz
} | LC_ALL=C sort)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | LC_ALL=C sort)
same_list "the package's files" "$expected" "$actual"
owners=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{ print $2 }' | sort -u)
[[ $owners == root/root ]] || fail "files are owned by: $owners"

# Unpacked into a throwaway root.
root="$tmp/root"
dpkg -x "$deb" "$root"
binary="$root/usr/bin/fdcensus"
[[ $(run_clean "$binary" --version) == "$version_line" ]] ||
    fail "the unpacked binary says '$(run_clean "$binary" --version)'"
mock=$(env -u DISPLAY "$binary" --logic mock) || fail "the unpacked binary's --logic mock failed"
[[ $(tail -n1 <<<"$mock") == "example processes, crawler 512 sockets WARN, app-server 42, shell 3" ]] ||
    fail "the unpacked binary's --logic mock printed: $mock"
census=$(env -u DISPLAY "$binary" --top 3 2>/dev/null) || fail "the unpacked binary's census failed"
grep -qE '^[0-9]+ processes hold sockets; top [0-9]+ hold [0-9]+ of them\.$' <<<"$census" ||
    fail "the unpacked binary's census printed: $census"

page="$root/usr/share/man/man1/fdcensus.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man -l of the installed page failed"
[[ -z $warnings ]] || fail "man -l of the installed page warns:"$'\n'"$warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
if ! grep -q '^NAME$' <<<"$rendered" ||
    ! grep -qE '^ +fdcensus [^a-z]+ rank processes by the sockets they hold$' <<<"$rendered"; then
    fail "man -l of the installed page shows no NAME section with its line"
fi

zcat "$root/usr/share/doc/fdcensus/changelog.gz" >"$tmp/changelog"
changelog_version=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[[ $changelog_version == "$version" ]] || fail "the changelog's version is $changelog_version"
if ! out=$(desktop-file-validate "$root/usr/share/applications/fdcensus.desktop" 2>&1) || [[ -n $out ]]; then
    fail "desktop-file-validate on the unpacked entry: $out"
fi
finish
