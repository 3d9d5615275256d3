#!/usr/bin/env bash
# The window host's keyboard and mouse for real: host_echo in an SDL2 window on an Xvfb display
# gets keys, clicks and the wheel through X and prints the events the host made of them; F11 and
# Alt+Enter switch full screen and reach no program; closing the window must end the run at once
# with status 0, no word on standard error, and its capture.
#
#   window_input_test.sh HOST_ECHO XPOKE OUTPUT_FOLDER
set -u
echo_program=$1 xpoke=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
unset PAGELOT_KEYS PAGELOT_HOST

. "$(dirname "$0")/xvfb.sh"
require_xvfb

echo_pid=
trap '[ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null; stop_display' EXIT

start_display 1024x768
PAGELOT_HOST=window PAGELOT_CAPTURE=$out/end.png "$echo_program" >"$out/events.txt" 2>"$out/echo.err" &
echo_pid=$!
wait_window "$xpoke"

# What the person does :: what the program must get for it (kind, key, row, column; | between events).
# The person types ahead of the program: once it has taken the first key (and with it the focus the
# window got when it appeared, so that the first click is no click into a window just focused), the
# rest is done while the program is stopped, so that it finds every action queued at once, as it
# does on a loaded machine.
first=yes
while IFS= read -r line; do
    action=${line%% ::*}
    expected=${line#*:: }
    "$xpoke" Pagelot $action || fail "xpoke $action"
    [ -n "${expected// /}" ] && printf '%s\n' "$expected" | tr '|' '\n' >>"$out/expected.txt"
    if [ $first = yes ]; then
        poll "$patience" grep -q "^$expected\$" "$out/events.txt" || fail "the program never got the first key"
        kill -STOP "$echo_pid"
        first=no
    fi
done <<'ACTIONS'
key Escape                         :: key ESC 0 0
key Return                         :: key RET 0 0
key KP_Enter                       :: key RET 0 0
key Tab                            :: key TAB 0 0
key Tab Shift_L                    :: key BAT 0 0
key Up                             :: key UPA 0 0
key Down                           :: key DNA 0 0
key Left                           :: key LEA 0 0
key Right                          :: key RIA 0 0
key Left Control_L                 :: key CAL 0 0
key Right Control_L                :: key CAR 0 0
key Prior                          :: key PGU 0 0
key Next                           :: key PGD 0 0
key Prior Control_L                :: key CPU 0 0
key Next Control_L                 :: key CPD 0 0
key Home                           :: key HOM 0 0
key End                            :: key END 0 0
key F3                             :: key FK3 0 0
key F4                             :: key FK4 0 0
key F10                            :: key FKA 0 0
key KP_Add                         :: key +++ 0 0
key KP_Subtract                    :: key --- 0 0
key minus Control_L                :: key --- 0 0
key f Alt_L                        :: key ALT-F 0 0
key a                              :: char a 0 0
key A Shift_L                      :: char A 0 0
key 7                              :: char 7 0 0
key plus Shift_L                   :: char + 0 0
key space                          :: char   0 0
click 100 40                       :: move  3 13|down  3 13|up  3 13
double 639 479                     :: move  30 80|down  30 80|up  30 80|double  30 80|up  30 80
wheel 639 479 4                    :: key UPA 0 0
wheel 639 479 5                    :: key DNA 0 0
wheel 639 479 4 Shift_L            :: key LEA 0 0
wheel 639 479 5 Shift_L            :: key RIA 0 0
wheel 639 479 6                    :: key LEA 0 0
wheel 639 479 7                    :: key RIA 0 0
key F11                            :: 
key Return Alt_L                   :: 
key Escape                         :: key ESC 0 0
ACTIONS
kill -CONT "$echo_pid"
events_got() {
    [ "$(sed -n '/^key ESC/,$p' "$out/events.txt" | wc -l)" -ge "$(wc -l <"$out/expected.txt")" ]
}
poll "$patience" events_got || fail "the program got too few events: $(cat "$out/events.txt")"

"$xpoke" Pagelot close || fail "the window went away before it was closed"
wait_end "$echo_pid" || fail "the program still runs after its window was closed"
wait "$echo_pid"
status=$?
echo_pid=
[ $status -eq 0 ] || fail "the program ended with $status after its window was closed, not 0"
[ -s "$out/echo.err" ] && fail "words on standard error after closing the window: $(cat "$out/echo.err")"
[ -s "$out/end.png" ] || fail "no capture after the window was closed"

# The pointer may first be reported where X put it; the actions start with the first key.
# Going full screen and back may move the pointer over other cells: moves after the last action.
sed -n '/^key ESC/,$p' "$out/events.txt" >"$out/got.txt"
head -n "$(wc -l <"$out/expected.txt")" "$out/got.txt" >"$out/got-actions.txt"
diff "$out/expected.txt" "$out/got-actions.txt" || fail "the events differ from the actions (expected, got)"
tail -n +"$(($(wc -l <"$out/expected.txt") + 1))" "$out/got.txt" | grep -v '^move ' && fail "events after the actions"
echo "window input: $(wc -l <"$out/expected.txt") events as expected, then status 0 at the close"
