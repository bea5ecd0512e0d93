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

# start_named_load NAME: starts the generators of one of the loads the
# benchmarks share, by its label: PxS (P processes of S sockets each),
# 2000x20+15x1000 (both at once), 1xmax (one process filled to its
# descriptor limit), each with 16 other descriptors per process.
start_named_load() {
    case $1 in
    2000x20+15x1000)
        start_load 2000x20 --procs 2000 --sockets 20 --files 16
        start_load 15x1000 --procs 15 --sockets 1000 --files 16
        ;;
    1xmax) start_load 1xmax --procs 1 --sockets max --files 16 ;;
    *x*) start_load "$1" --procs "${1%x*}" --sockets "${1#*x}" --files 16 ;;
    *)
        echo "$bench_name: no load $1" >&2
        exit 1
        ;;
    esac
}

# run_on_every_load RUN [LOAD...]: calls RUN LABEL on the idle host and then
# on each generated load, one after another; without LOADs on those the
# benchmarks share: many small processes, a few big ones, both at once, and
# one process filled to its descriptor limit (labelled by its socket count).
run_on_every_load() {
    local run=$1 load
    shift
    local loads=("$@")
    ((${#loads[@]} > 0)) || loads=(200x100 50x2000 2000x20+15x1000 1xmax)
    "$run" idle
    for load in "${loads[@]}"; do
        start_named_load "$load"
        if [[ $load == 1xmax ]]; then
            "$run" "1x$(awk 'NF == 2 { print $2; exit }' "$load_dir/load-1xmax.txt")"
        else
            "$run" "$load"
        fi
        stop_loads
    done
}
