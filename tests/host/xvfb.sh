# Shell helpers of the window tests: a private Xvfb display, and failing with a message.
# Sourced with $out set to the test's output folder.

fail() {
    echo "FAILED: $*"
    exit 1
}

require_xvfb() {
    for tool in Xvfb import; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is not installed (Debian packages xvfb and imagemagick)"
            exit 77
        fi
    done
}

xvfb_pid=
start_display() {  # SIZE (for example 1024x768)
    rm -f "$out/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$out/display" 2>"$out/xvfb.err" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$out/display" ] && break
        sleep 0.1
    done
    [ -s "$out/display" ] || fail "Xvfb did not start: $(cat "$out/xvfb.err")"
    export DISPLAY=:$(head -n1 "$out/display")
}

stop_display() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}

# Waits until the process has ended (at most 5 s); true when it has.
wait_end() {  # PID
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Waits until a window titled Pagelot is mapped (at most 5 s).
wait_window() {  # XPOKE
    for _ in $(seq 50); do
        "$1" Pagelot find 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no window titled Pagelot appeared"
}
