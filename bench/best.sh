# Sourced by the benchmark scripts. best COMMAND...: the shortest wall-clock time, in seconds, of
# $rounds runs of COMMAND on one core (core 0), its output thrown away.
best() {
    local best="" start end t
    for _ in $(seq "$rounds"); do
        start=$(date +%s.%N)
        taskset -c 0 "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}
