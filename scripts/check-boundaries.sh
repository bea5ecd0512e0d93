#!/usr/bin/env bash
# The include boundaries of docs/ARCHITECTURE.md, kept by the build (make lint):
#   - X11 headers: only the window code (app/window/), the drawing engine
#     (draw/), the widgets (widgets/) and the screenshot capture, which reads
#     pixels back (shell/capture*); outside the product's folders the tests,
#     benches and fuzz targets may include them too;
#   - the census scans (app/scan/), the reports (app/report/) and the kernel
#     programs that count refused calls (app/catch/) include nothing from
#     draw/, widgets/ or app/window/.
# A boundary is kept on the #include lines themselves, whatever a header
# includes in turn. Prints every include that crosses one as FILE:LINE: TEXT
# and exits 1; silent with status 0 when there is none.
#   scripts/check-boundaries.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- app shell draw widgets
    else
        find app shell draw widgets -type f
    fi | grep -E '\.(c|cpp|h)$' | sort -u
}

include_of() { # PATTERN FILE...: the include lines naming PATTERN
    local pattern=$1
    shift
    [[ $# -eq 0 ]] || grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$@" || true
}

mapfile -t files < <(sources)
x_free=()
drawing_free=()
for file in "${files[@]}"; do
    [[ -f $file ]] || continue
    case $file in
    app/window/* | draw/* | widgets/* | shell/capture*) ;;
    *) x_free+=("$file") ;;
    esac
    case $file in
    app/scan/* | app/report/* | app/catch/*) drawing_free+=("$file") ;;
    esac
done

found=0
while IFS= read -r line; do
    [[ -n $line ]] || continue
    echo "$line  (X11 outside the window code, draw/, widgets/ and shell/capture*)"
    found=1
done < <(include_of 'X11/' "${x_free[@]}")
while IFS= read -r line; do
    [[ -n $line ]] || continue
    echo "$line  (app/scan, app/report and app/catch include no drawing or window code)"
    found=1
done < <(include_of 'draw/|widgets/|app/window/' "${drawing_free[@]}")

if [[ $found -ne 0 ]]; then
    echo "boundaries: includes above cross a boundary of docs/ARCHITECTURE.md" >&2
    exit 1
fi
