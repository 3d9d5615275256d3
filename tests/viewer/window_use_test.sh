#!/usr/bin/env bash
# The viewer in a real window, used as a person uses it: on an Xvfb display with a window manager
# (openbox), driven through X with xdotool, its screen command trace read back, screenshots left in
# the output folder.
#
#   - Alt+V and a click on a title open a menu on its first item that can be chosen; the pointer
#     moved over another title opens that one; one click on "Exit" asks the question, N and Y answer;
#   - the wheel scrolls (arrow keys); the window resizes with the 4:3 picture kept and black
#     borders, and clicks still hit their cells; F11 and Alt+Enter switch full screen;
#   - closing the window (Alt+F4), SIGTERM, SIGHUP and SIGINT end the viewer with status 0, nothing
#     on standard error, its swap file, screen images and lock files gone; the window's size and
#     place are kept for the next start;
#   - after kill -9 the next start clears the swap file and lock files left behind.
#
#   window_use_test.sh DISK_FOLDER SAMPLES_FOLDER OUTPUT_FOLDER WRITE_CONFIG
set -u
disk=$(realpath "$1") samples=$(realpath "$2") out=$(realpath -m "$3") write_config=$(realpath "$4")
rm -rf "$out"
mkdir -p "$out"
unset PAGELOT_KEYS PAGELOT_HOST PAGELOT_CAPTURE

. "$(dirname "$0")/../host/xvfb.sh"
require_xvfb
for tool in xdotool xprop openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        fail "$tool is missing (Debian packages xdotool, x11-utils and openbox; scripts/deps.sh installs them)"
    fi
done

# A machine with the viewer installed in C:\PAGELOT and a document in C:\DOCS.
machine=$out/machine
. "$(dirname "$0")/../../scripts/viewer-machine.sh"
lay_out_viewer_machine "$machine" "$disk" "$write_config"
cp "$samples/fine600.pgl" "$machine/C/DOCS/FINE600.PGL"
export PAGELOT_MACHINE=$machine

viewer_pid= wm_pid=
trap '[ -n "$viewer_pid" ] && kill -9 "$viewer_pid" 2>/dev/null; [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null; stop_display' EXIT
start_display 1024x768
openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm_pid=$!
# Openbox manages the display once it has put its desktops on the root window.
poll "$patience" eval 'xdotool get_num_desktops >/dev/null 2>&1' || fail "openbox did not start: $(cat "$out/openbox.log")"

run=0
trace=
document='C:\DOCS\FINE600.PGL' title='FINE600.PGL — Pagelot'
# Starts the viewer on the document and waits until its view takes keys.
start_viewer() {
    run=$((run + 1))
    trace=$out/run$run.trace
    (cd "$machine/C/PAGELOT" && exec env PAGELOT_HSLOG="$trace" ./PAGELOTD.EXE "$document") \
        >"$out/run$run.out" 2>"$out/run$run.err" &
    viewer_pid=$!
    window=$(timeout 10 xdotool search --sync --onlyvisible --classname '^PAGELOTD\.EXE$' | head -n1)
    [ -n "$window" ] || fail "run $run: no window of PAGELOTD.EXE"
    wait_trace 1 'HSMENU,SELECT'
    wait_idle
    # The title names the document as the host does (the UTF-8 title that window managers show).
    local name
    name=$(xprop -id "$window" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
    [ "$name" = "$title" ] || fail "run $run: the window is titled '$name', not '$title'"
    xdotool windowactivate --sync "$window" 2>/dev/null
    answered=0
}

# Waits until the viewer waits for input: its trace (a command is written once it is answered)
# has not grown for 0.3 s.
wait_idle() {
    local size last=-1 still=0
    for _ in $(seq 100); do
        size=$(stat -c %s "$trace" 2>/dev/null || echo 0)
        if [ "$size" = "$last" ]; then
            still=$((still + 1))
            [ $still -ge 3 ] && return 0
        else
            still=0
        fi
        last=$size
        sleep 0.1
    done
    fail "run $run: the viewer never came to wait for input"
}

trace_has() {  # COUNT PATTERN
    [ "$(grep -c -- "$2" "$trace" 2>/dev/null)" -ge "$1" ]
}

# Waits (at most $patience s) until the trace holds COUNT lines matching PATTERN.
wait_trace() {  # COUNT PATTERN
    poll "$patience" trace_has "$1" "$2" && return 0
    fail "run $run: the trace never had $1 lines of '$2' (see $trace)"
}

# The viewer's screen command replies, in order, one a line (the part after "=> ").
replies() {
    sed -n 's/.*INPUT[^=]*=> 1A\(.*\)<01>$/\1/p' "$trace"
}

# Where a text cell's middle lies in the window, for a picture of W x H at (X, Y) in the window.
cell_x() { echo $(( $3 + ((($2 - 1) * 8 + 4) * $4) / 640 )); }  # ROW COL X W
cell_y() { echo $(( $3 + ((($1 - 1) * 16 + 8) * $4) / 480 )); } # ROW COL Y H
click_cell() {  # ROW COL [X Y W H]
    local x y
    x=$(cell_x "$1" "$2" "${3:-0}" "${5:-640}")
    y=$(cell_y "$1" "$2" "${4:-0}" "${6:-480}")
    xdotool mousemove --window "$window" "$x" "$y" click 1
}

reply_came() {  # sets got to the reply to input number $answered, true once there is one
    got=$(replies | sed -n "${answered}p")
    [ -n "$got" ]
}

# The next input of the viewer (SCREEN,INPUT or HSMENU,INPUT) answers TEXT.
expect_reply() {  # TEXT
    local got
    answered=$((answered + 1))
    poll "$patience" reply_came
    [ "$got" = "$1" ] || fail "run $run: input $answered answered '$got', not '$1' (see $trace)"
}

# Ends: the status, nothing said, the temporary directory and the share folder empty.
expect_clean_end() {  # WHAT
    wait_end "$viewer_pid" || fail "run $run: the viewer still runs after $1"
    wait "$viewer_pid"
    local status=$?
    viewer_pid=
    [ $status -eq 0 ] || fail "run $run: the viewer ended with $status after $1, not 0: $(cat "$out/run$run.err")"
    [ -s "$out/run$run.err" ] && fail "run $run: words on standard error after $1: $(cat "$out/run$run.err")"
    [ -z "$(ls -A "$machine/C/PAGELOT/TEMP")" ] || fail "run $run: left in TEMP after $1: $(ls "$machine/C/PAGELOT/TEMP")"
    [ -z "$(ls -A "$machine/share" | grep -v '^\.guard$')" ] || fail "run $run: left in share/ after $1: $(ls "$machine/share")"
    echo "$1: status 0, nothing left behind"
}

snap() {  # NAME: a screenshot of the window
    import -window "$window" "$out/$1.png" 2>/dev/null || fail "no screenshot $1"
}

size_is() {  # WxH (sets geometry to the window's size)
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = "$1" ]
}

# Waits (at most $patience s) until the window has the size WxH.
wait_size() {  # WxH
    poll "$patience" size_is "$1"
}

is_black() {  # FILE X,Y
    case "$(convert "$1" -format "%[pixel:p{$2}]" info:)" in
        srgb\(0,0,0\) | black | gray\(0\)) return 0 ;;
    esac
    return 1
}

is_colour() {  # FILE X,Y R,G,B
    [ "$(convert "$1" -format "%[pixel:p{$2}]" info:)" = "srgb($3)" ]
}

# ---- menus, the wheel, the question, resizing and full screen ----
start_viewer
# Alt+V: View opens on Zoom In, since Actual Size is greyed at the start.
xdotool key alt+v
wait_trace 1 'HSMENU,FIRST'
wait_idle
snap menu-alt-v
xdotool key Return
expect_reply 'VEW '      # the view left for the menu at View
expect_reply '*MI VI'    # Zoom In chosen: the first enabled item was lit
# A click on File, then the pointer over View: View opens, on Actual Size (enabled after zooming).
wait_idle
click_cell 1 3
wait_trace 2 'HSMENU,FIRST'
wait_idle
xdotool mousemove --sync --window "$window" "$(cell_x 1 10 0 640)" "$(cell_y 1 10 0 480)"
# The screenshot once View is lit in the menu bar and File no longer is.
view_open() {
    is_colour "$out/menu-hover.png" 80,7 0,0,170 && is_colour "$out/menu-hover.png" 20,7 170,170,170
}
poll "$patience" eval 'snap menu-hover && view_open' || fail "the pointer over View did not open it (see menu-hover.png)"
xdotool key Return
expect_reply 'FIL '
expect_reply '*MI VA'
# The wheel over the page: down, up, Shift+down, a horizontal notch.
wait_idle
xdotool mousemove --sync --window "$window" 300 250
xdotool click 5
expect_reply 'DNA '
xdotool click 4
expect_reply 'UPA '
xdotool keydown shift click 5 keyup shift
expect_reply 'RIA '
xdotool click 6
expect_reply 'LEA '
echo "menus open on their first enabled item and follow the pointer; the wheel scrolls"

# Resized to 1000 x 600: the picture is 800 x 600 at x 100, black borders beside it.
xdotool windowsize --sync "$window" 1000 600
wait_size 1000x600 || fail "the window is $geometry after resizing, not 1000x600"
# The window redraws at its new size some time after X has resized it: wait for the whole picture.
resized_drawn() {  # [NAME]
    local png=$out/${1:-resized}.png
    ! is_black "$png" 500,5 && is_black "$png" 50,300 && is_black "$png" 950,300
}
poll "$patience" eval 'snap resized && resized_drawn'
is_black "$out/resized.png" 500,5 && fail "no picture at the top of the resized window"
for point in 50,300 950,300; do
    is_black "$out/resized.png" $point || fail "the border at $point is not black"
done
# One click on Exit (cell 1, 31 of the picture) asks the question; N answers No.
wait_idle
click_cell 1 31 100 0 800 600
wait_trace 1 'EXIT.AID'
wait_idle
snap exit-question
xdotool key n
expect_reply 'XIT '
expect_reply '*MI X'
expect_reply 'NO  YES'
echo "resized: 4:3 with black borders, one click on Exit asks, N answers"

# F11: full screen (1024 x 768: the picture fills it); a click hits its cell there too.
wait_idle
xdotool key F11
wait_size 1024x768 || fail "after F11 the window is $geometry, not full screen"
# Drawn at the full size: the menu bar reaches the right edge.
poll "$patience" eval 'snap fullscreen && ! is_black "$out/fullscreen.png" 1000,5' ||
    fail "the picture does not fill the full screen (see fullscreen.png)"
click_cell 1 10 0 0 1024 768
expect_reply 'VEW '
xdotool key Escape
expect_reply 'ESC '
# Alt+Enter: back to the window of 1000 x 600.
xdotool key alt+Return
wait_size 1000x600 || fail "after Alt+Enter the window is $geometry, not 1000x600 again"
poll "$patience" eval 'snap windowed && resized_drawn windowed' || fail "the window was not redrawn at 1000x600 (see windowed.png)"
echo "full screen with F11, back with Alt+Enter"
# The place and size (xdotool names the window's id first, which a new window need not share).
place=$(xdotool getwindowgeometry "$window" | tr -d '\n' | sed 's/^Window [0-9]* *//')

# Closing the window (Alt+F4, the window manager's close).
xdotool key alt+F4
expect_clean_end "closing the window"
grep -q '^width = 1000$' "$machine/window.ini" && grep -q '^height = 600$' "$machine/window.ini" ||
    fail "window.ini does not hold the size: $(cat "$machine/window.ini")"

# ---- the next start: the same place and size; the end signals ----
for signal in TERM HUP INT; do
    start_viewer
    got=$(xdotool getwindowgeometry "$window" | tr -d '\n' | sed 's/^Window [0-9]* *//')
    [ "$got" = "$place" ] || fail "run $run: the window opened as '$got', not where it was: '$place'"
    kill -s $signal "$viewer_pid"
    expect_clean_end "SIGNAL $signal"
done
echo "the window opens where and as large as it was"

# ---- Exit with Alt+X and Y ----
start_viewer
xdotool key alt+x
wait_trace 1 'EXIT.AID'
wait_idle
xdotool key y
expect_clean_end "Alt+X and Y"

# ---- kill -9: the next start clears what it left ----
start_viewer
kill -9 "$viewer_pid"
wait "$viewer_pid" 2>/dev/null
viewer_pid=
left=$(ls "$machine/C/PAGELOT/TEMP")
[ -n "$left" ] || fail "the killed viewer left no swap file (the test shows nothing)"
[ -n "$(ls -A "$machine/share" | grep -v -e '^\.guard$' -e '^unique-')" ] || fail "the killed viewer left no lock file"
start_viewer
[ -e "$machine/C/PAGELOT/TEMP/$left" ] && fail "the swap file $left of the killed viewer is still there"
# The running viewer's swap file, beside its claim on the screen images' fixed names.
[ "$(ls "$machine/C/PAGELOT/TEMP" | grep -v '^12345-00.TMP$' | wc -l)" -eq 1 ] ||
    fail "TEMP holds $(ls "$machine/C/PAGELOT/TEMP")"
xdotool key alt+F4
expect_clean_end "closing the window after a killed run"
echo "what a killed viewer left is cleared at the next start"

# ---- the title: a document by its alias is named by its host name ----
cp "$samples/fine600.pgl" "$machine/C/DOCS/Letter to Brandt 1994.pgl"
document='C:\DOCS\LETTER~1.PGL' title='Letter to Brandt 1994.pgl — Pagelot'
start_viewer
xdotool key alt+F4
expect_clean_end "closing the window of a document with a long name"
echo "the window's title names the document by its host name"
