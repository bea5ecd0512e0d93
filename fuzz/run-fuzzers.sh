#!/usr/bin/env bash
# Runs the named fuzz targets (every *_fuzz program in BUILD when none is
# named) for SECONDS each, one after another, each on a fresh scratch copy of
# its seed corpus under BUILD/fuzz-corpus (new inputs never land in the
# tree); a finding is kept in BUILD/fuzz-findings/TARGET/. Prints per target
# the runs, their rate and the coverage reached, and keeps that line in
# BUILD/fuzz-logs/TARGET.summary; exits non-zero when any target found
# something. The fuzz build's CTest tests (ctest --preset fuzz) run it once
# per target, side by side, for FUZZ_SECONDS.
#   fuzz/run-fuzzers.sh BUILD SECONDS [TARGET...]
set -uo pipefail

build=${1:?usage: $0 BUILD SECONDS [TARGET...]}
seconds=${2:?usage: $0 BUILD SECONDS [TARGET...]}
shift 2
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for program in "$build"/*_fuzz; do
        [[ -x $program ]] && targets+=("$(basename "$program")")
    done
fi

# The longest input worth trying: past the log reader's 4096-byte head, a
# 64x64 image and its two size bytes; a geometry value needs few bytes.
max_len() {
    case "$1" in
    geometry_fuzz) echo 128 ;;
    log_header_fuzz) echo 8192 ;;
    png_fuzz) echo 12290 ;;
    *) echo 4096 ;;
    esac
}

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()
start=$SECONDS
for target in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/$target
    findings=$build/fuzz-findings/$target
    log=$build/fuzz-logs/$target.log
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    cp "$seeds/$target"/* "$corpus"/

    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" >"$log" 2>&1
    status=$?

    # "#N DONE cov: C ft: F corp: U/S exec/s: E rss: M" closes a clean run.
    summary=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: //p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$summary")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$summary")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$summary")
    printf '%-16s %9s runs  %7s/s  cov %5s  ft %6s  corpus %5s  (%s s)\n' "$target" \
        "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$seconds" |
        tee "$build/fuzz-logs/$target.summary"

    if [[ $status -ne 0 ]] || compgen -G "$findings/*" >/dev/null; then
        failed+=("$target")
        echo "$target: finding (exit $status); the log is $log:" >&2
        grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -n 20 >&2
    fi
done
echo "fuzzing took $((SECONDS - start)) s"

if [[ ${#failed[@]} -ne 0 ]]; then
    echo "findings in: ${failed[*]} (inputs in $build/fuzz-findings/)" >&2
    exit 1
fi
