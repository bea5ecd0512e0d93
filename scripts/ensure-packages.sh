#!/usr/bin/env bash
# Makes sure the Debian packages a target needs are installed.
#   scripts/ensure-packages.sh build   compiler, CMake, Xlib headers, and clang, llvm, bpftool and
#                                      libbpf-dev for the kernel scan's BPF program
#   scripts/ensure-packages.sh test    the above plus GoogleTest, Xvfb, fonts, xdotool, libpng, twm,
#                                      util-linux (nsenter), the package set's tools, and the
#                                      monitoring peers: prometheus (promtool), the node exporter, jq
#   scripts/ensure-packages.sh bench   the above plus the peer tools the benchmarks compare against
#   scripts/ensure-packages.sh fuzz    compiler, CMake, Xlib headers, clang with libFuzzer, libpng
#   scripts/ensure-packages.sh lint    clang-format and clang-tidy (with run-clang-tidy)
#   scripts/ensure-packages.sh package compiler, CMake, Xlib headers, and what make deb and the
#                                      packaging tests use: dpkg-dev (dpkg-shlibdeps,
#                                      dpkg-gencontrol), binutils (strip, readelf), lintian,
#                                      mandoc, man-db, groff-base and bsdextrautils (col) for the
#                                      man page, desktop-file-utils, bash-completion and zsh,
#                                      libxml2-utils (xmllint) for the icon
# As root, missing packages are installed with apt-get; anyone else is told the exact command.
set -euo pipefail

build_packages=(g++ cmake make libx11-dev)
test_packages=(libgtest-dev xvfb xfonts-base xdotool libpng-dev twm wmctrl x11-utils util-linux)
bpf_packages=(clang llvm bpftool libbpf-dev)
monitor_packages=(prometheus prometheus-node-exporter jq curl)
bench_packages=(lsof iproute2 findutils zlib1g-dev time)
fuzz_packages=(clang libclang-rt-14-dev libpng-dev)
lint_packages=(clang-format clang-tidy)
package_packages=(dpkg-dev binutils lintian mandoc man-db groff-base bsdextrautils desktop-file-utils
    bash-completion zsh libxml2-utils)

case "${1:-build}" in
build) wanted=("${build_packages[@]}" "${bpf_packages[@]}") ;;
test) wanted=("${build_packages[@]}" "${bpf_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" "${monitor_packages[@]}") ;;
bench) wanted=("${build_packages[@]}" "${bpf_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" "${monitor_packages[@]}" "${bench_packages[@]}") ;;
fuzz) wanted=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
lint) wanted=("${lint_packages[@]}") ;;
package) wanted=("${build_packages[@]}" "${bpf_packages[@]}" "${package_packages[@]}") ;;
*)
    echo "usage: $0 build|test|bench|fuzz|lint|package" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "installing missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
