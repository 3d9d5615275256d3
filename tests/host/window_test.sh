#!/usr/bin/env bash
# The window host for real: vgademo in an SDL2 window on an Xvfb display, at its own size and at
# twice the size, must show exactly the pixels of its headless capture; closing the window must end
# the program at its wait (status 0) with the capture written; a scripted window run must run its script.
#
#   window_test.sh VGADEMO SCREEN_CHECK XPOKE OUTPUT_FOLDER
set -u
vgademo=$1 check=$2 xpoke=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
export PAGELOT_MACHINE=$out/machine
unset PAGELOT_KEYS PAGELOT_CAPTURE PAGELOT_HOST

. "$(dirname "$0")/xvfb.sh"
require_xvfb

demo_pid=
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null; stop_display' EXIT

PAGELOT_HOST=headless PAGELOT_KEYS=/dev/null PAGELOT_CAPTURE=$out/headless.png "$vgademo" 2>"$out/headless.err"
status=$?
[ $status -eq 99 ] || fail "headless vgademo ended with $status, not 99: $(cat "$out/headless.err")"
"$check" picture "$out/headless.png" || fail "the headless capture is not the test picture"

# A screenshot of the display shows the headless capture at SCALE.
shows_capture() {  # SCALE
    import -window root "$out/screen-$1.png" 2>/dev/null &&
        "$check" find "$out/headless.png" "$out/screen-$1.png" "$1" >"$out/find-$1.txt"
}

for case in "1024x768 1" "1600x1200 2"; do
    set -- $case
    size=$1 scale=$2
    start_display "$size"
    rm -f "$PAGELOT_MACHINE/window.ini"  # the size it opens at by itself
    PAGELOT_HOST=window PAGELOT_CAPTURE=$out/closed-$scale.png "$vgademo" 2>"$out/window-$scale.err" &
    demo_pid=$!
    shown=no
    : >"$out/find-$scale.txt"
    poll "$patience" shows_capture "$scale" && shown=yes
    cat "$out/find-$scale.txt"
    [ $shown = yes ] || fail "the $size screen never showed the capture at scale $scale (see $out/screen-$scale.png)"

    # Closing the window ends vgademo at its wait, as its own exit would: status 0, with its capture.
    "$xpoke" Pagelot close || fail "no window titled Pagelot on the $size screen"
    wait_end "$demo_pid" || fail "vgademo still runs after its window was closed"
    wait "$demo_pid"
    status=$?
    demo_pid=
    [ $status -eq 0 ] || fail "vgademo ended with $status after its window was closed: $(cat "$out/window-$scale.err")"
    cmp -s "$out/closed-$scale.png" "$out/headless.png" || \
        "$check" find "$out/headless.png" "$out/closed-$scale.png" 1 >/dev/null || \
        fail "the capture written after closing the window is not the test picture"
    stop_display
    echo "window at scale $scale: shown exactly, closed cleanly"
done

# A scripted window run: the script is the input, the window shows the screen.
start_display 1024x768
printf 'snap %s\n' "$out/scripted-snap.png" >"$out/scripted.keys"
PAGELOT_HOST=window PAGELOT_KEYS=$out/scripted.keys "$vgademo" 2>"$out/scripted.err"
status=$?
stop_display
[ $status -eq 99 ] || fail "the scripted window run ended with $status, not 99"
grep -q "cannot open a window" "$out/scripted.err" && fail "the scripted window run had no window"
"$check" picture "$out/scripted-snap.png" || fail "the snap of the scripted window run is not the test picture"
echo "scripted window run: snap taken, ended with status 99"
