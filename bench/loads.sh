# Generated loads for the benchmark scripts, sourced by them. Each load is
# one census_load generator leading its own process group; whatever happens,
# the groups go. The sourcing script sets:
#   build         the build directory holding census_load
#   load_dir      where each load writes its "PID SOCKETS" lines and "ready"
#   load_timeout  seconds after which every generated process ends by itself
#   bench_name    the name error messages start with
# and calls stop_loads from its EXIT trap.

load_groups=()

# stop_loads: ends every load started so far and waits until each is gone.
stop_loads() {
    local group
    for group in "${load_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
    for group in "${load_groups[@]}"; do
        while kill -0 -- "-$group" 2>/dev/null; do sleep 0.1; done
    done
    load_groups=()
    rm -f "$load_dir"/load-*.txt
}

# start_load NAME ARGS...: starts one generator and waits until it is ready.
start_load() {
    local name=$1 file="$load_dir/load-$1.txt"
    shift
    "$build/census_load" "$@" --timeout "$load_timeout" >"$file" &
    load_groups+=("$!")
    local waited=0
    until [[ "$(tail -n 1 "$file" 2>/dev/null)" == ready ]]; do
        if ! kill -0 "$!" 2>/dev/null || ((waited > 1200)); then
            echo "$bench_name: load $name did not start" >&2
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

# run_on_every_load RUN: calls RUN LABEL on the idle host and then on each
# generated load the benchmarks share, one after another: many small
# processes, a few big ones, both at once, and one process filled to its
# descriptor limit (labelled by its socket count).
run_on_every_load() {
    local run=$1
    "$run" idle
    start_load 200x100 --procs 200 --sockets 100 --files 16
    "$run" 200x100
    stop_loads
    start_load 50x2000 --procs 50 --sockets 2000 --files 16
    "$run" 50x2000
    stop_loads
    start_load 2000x20 --procs 2000 --sockets 20 --files 16
    start_load 15x1000 --procs 15 --sockets 1000 --files 16
    "$run" 2000x20+15x1000
    stop_loads
    start_load 1xmax --procs 1 --sockets max --files 16
    "$run" "1x$(awk 'NF == 2 { print $2; exit }' "$load_dir/load-1xmax.txt")"
    stop_loads
}
