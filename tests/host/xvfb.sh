# Shell helpers of the window tests: a private Xvfb display, and failing with a message.
# Sourced with $out set to the test's output folder.

fail() {
    echo "FAILED: $*"
    exit 1
}

require_xvfb() {
    for tool in Xvfb import; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            fail "$tool is missing (Debian packages xvfb and imagemagick; scripts/deps.sh installs them)"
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

# How long a window test waits for what a person would see at once: long, since only a failure waits
# it out, and a two-core machine running the sanitizer build beside other tests is slow to start a
# window.
patience=30

# Runs COMMAND until it succeeds, for at most SECONDS of wall-clock time (a loaded machine makes each
# try slow, so tries are not counted); true when it did.
poll() {  # SECONDS COMMAND...
    local end=$((SECONDS + $1))
    shift
    while :; do
        "$@" && return 0
        [ $SECONDS -ge $end ] && return 1
        sleep 0.05
    done
}

# Waits until the process has ended (at most $patience s); true when it has.
wait_end() {  # PID
    poll "$patience" eval "! kill -0 $1 2>/dev/null"
}

# Waits until a window titled Pagelot is mapped (at most $patience s).
wait_window() {  # XPOKE
    poll "$patience" "$1" Pagelot find 2>/dev/null || fail "no window titled Pagelot appeared"
}
