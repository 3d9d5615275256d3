# Shared by the tests of pagelot serve: a server on a free loopback port, and checks that count
# failures instead of stopping at the first one.

failures=0
servers=()

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1: expected '$2', got '$3'"
    fi
}

# start_server NAME ARGS... : starts `pagelot serve ARGS` in the background (under the command in the
# array RUN_WITH, if any); sets URL and SERVER_PID, its standard error in $OUT/NAME.log.
RUN_WITH=()
start_server() {
    local name=$1
    shift
    "${RUN_WITH[@]}" "$PAGELOT" serve "$@" > "$OUT/$name.address" 2> "$OUT/$name.log" &
    SERVER_PID=$!
    servers+=("$SERVER_PID")
    URL=""
    for _ in $(seq 1 200); do
        if [ -s "$OUT/$name.address" ]; then
            URL=$(head -1 "$OUT/$name.address")
            break
        fi
        kill -0 "$SERVER_PID" 2> /dev/null || break
        sleep 0.05
    done
    if [ -z "$URL" ]; then
        fail "the server $name did not start: $(cat "$OUT/$name.log")"
        return 1
    fi
}

# wait_indexed: until the server's first index scan is done (at most 10 s).
wait_indexed() {
    for _ in $(seq 1 200); do
        if curl -s "${URL}api/status" | grep -q '"ready":true'; then
            return 0
        fi
        sleep 0.05
    done
    fail "the index was not ready"
}

stop_servers() {
    for pid in "${servers[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    for pid in "${servers[@]}"; do
        wait "$pid" 2> /dev/null || true
    done
    servers=()
}

# status URL [CURL ARGS...]: the HTTP status of a GET.
status() {
    local target=$1
    shift
    curl -s -o /dev/null -w '%{http_code}' "$@" "$target"
}
