# shellcheck shell=bash
# Shared by the packaging tests: sourced with the test's three arguments,
#   SOURCE_DIR BUILD_DIR WORK_DIR
# (WORK_DIR holds the fixtures: stage/ is the build tree installed under /usr,
# deb/ the package built from it).
set -eEuo pipefail
# A command that fails outside a check ends the test; say which one.
trap 'echo "FAIL: ${BASH_SOURCE[0]}:$LINENO: \"$BASH_COMMAND\" failed" >&2' ERR

# shellcheck disable=SC2034 # read by the tests that source this file
{
    src=$1
    build=$2
    work=$3
    stage="$work/stage"
    debdir="$work/deb"
}
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the test: status 1 after any failure.
finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "ok"
}

# Sets tmp to a scratch directory under WORK_DIR, removed when the test ends.
make_scratch() {
    mkdir -p "$work"
    tmp=$(mktemp -d "$work/tmp.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
}

# The binary as installed by the stage fixture.
staged_binary() {
    local binary="$stage/usr/bin/fdcensus"
    [[ -x $binary ]] || {
        echo "FAIL: $binary missing: the packaging.stage fixture did not run" >&2
        exit 1
    }
    printf '%s\n' "$binary"
}

# Runs the binary ($1) with the toolkit's variables cleared, so that the
# caller's environment cannot change a help text.
run_clean() {
    env -u QUILLKIT_THEME -u QUILLKIT_RENDER_MODE -u QUILLKIT_ROUNDED -u QUILLKIT_NO_CACHE "$@"
}

# Both help texts of the binary $1: the common usage and the census help.
help_texts() {
    run_clean "$1" --help
    run_clean "$1" --logic run --help
}

# Every option word ("--word") the text on standard input names.
option_words() {
    grep -oE -- '--[a-z][a-z0-9-]*' | LC_ALL=C sort -u
}

# The theme names `fdcensus --theme` lists.
theme_names() {
    run_clean "$1" --theme | sed -n 's/^  \([^ ]*\) .*/\1/p'
}

# The files the install rules lay out under prefix $1 (without its leading
# "/"), sorted: the list of cmake/install.cmake.
expected_install_files() {
    local prefix=$1
    {
        printf '%s\n' \
            "$prefix/bin/fdcensus" \
            "$prefix/share/man/man1/fdcensus.1" \
            "$prefix/share/bash-completion/completions/fdcensus" \
            "$prefix/share/zsh/site-functions/_fdcensus" \
            "$prefix/share/applications/fdcensus.desktop" \
            "$prefix/share/icons/hicolor/scalable/apps/fdcensus.svg" \
            "$prefix/share/doc/fdcensus/README.md" \
            "$prefix/share/doc/fdcensus/contrib/systemd/fdcensus-textfile.service" \
            "$prefix/share/doc/fdcensus/contrib/systemd/fdcensus-textfile.timer"
    } | LC_ALL=C sort
}

# Every file and symlink below directory $1, relative to it, sorted.
files_below() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n') | LC_ALL=C sort
}

# Compares two sorted lists given as strings; reports the differences.
same_list() {
    local what=$1 expected=$2 actual=$3
    if [[ $expected != "$actual" ]]; then
        fail "$what differs from the expected list (< expected, > actual):"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
    fi
}
