#!/bin/bash
# Printing from the viewer in a real window under Xvfb, to a print command that takes no byte (it
# never reads its input, as a spooler that has hung): the printer's time-out is long (60 s), yet
#   - Escape, pressed while the job waits on the command, stops the job at once (through the
#     printer-error dialog) and the view comes back;
#   - closing the window while the job waits ends the viewer at once, with status 0, its swap file
#     removed and the command stopped.
#
#   print_window_test.sh DISK_FOLDER SAMPLES_FOLDER OUTPUT_FOLDER WRITE_CONFIG XPOKE
set -u
disk=$(realpath "$1") samples=$(realpath "$2") out=$(realpath -m "$3") write_config=$(realpath "$4")
xpoke=$(realpath "$5")
rm -rf "$out"
mkdir -p "$out"
unset PAGELOT_KEYS PAGELOT_HOST PAGELOT_CAPTURE

. "$(dirname "$0")/../host/xvfb.sh"
require_xvfb
command -v xdotool >/dev/null 2>&1 || fail "xdotool is missing (scripts/deps.sh installs it)"

machine=$out/machine
. "$(dirname "$0")/../../scripts/viewer-machine.sh"
lay_out_viewer_machine "$machine" "$disk" "$write_config"
cp "$samples/letter.pgl" "$machine/C/DOCS/LETTER.PGL"
# The HPLaser III on LPT1, which feeds a command that never reads.
"$write_config" "$machine/C/PAGELOT/PAGELOTD.CFG" 3 1 'C:\PAGELOT\TEMP'
pids=$out/command.pids
cat >>"$machine/machine.ini" <<INI
[devices]
LPT1 = command /bin/sh -c "echo \$\$ >>$pids; exec sleep 120"
timeout = 60
INI
export PAGELOT_MACHINE=$machine

viewer_pid=
trap '[ -n "$viewer_pid" ] && kill -9 "$viewer_pid" 2>/dev/null; for p in $(cat "$pids" 2>/dev/null); do kill "$p" 2>/dev/null; done; stop_display' EXIT
start_display 1024x768

run=0 trace=
start_viewer() {
    run=$((run + 1))
    trace=$out/run$run.trace
    (cd "$machine/C/PAGELOT" && exec env PAGELOT_HSLOG="$trace" ./PAGELOTD.EXE 'C:\DOCS\LETTER.PGL') \
        >"$out/run$run.out" 2>"$out/run$run.err" &
    viewer_pid=$!
    window=$(timeout 10 xdotool search --sync --onlyvisible --classname '^PAGELOTD\.EXE$' | head -n1)
    [ -n "$window" ] || fail "run $run: no window of PAGELOTD.EXE"
    poll "$patience" grep -q 'HSMENU,SELECT' "$trace" || fail "run $run: the view never came"
    sleep 0.5
}
count() {  # PATTERN
    grep -c -- "$1" "$trace" 2>/dev/null || true
}
# Print with the dialog's defaults; waits until the command runs and the job waits on it (its pipe
# is full long before the job is done).
print_and_wait() {
    local commands
    commands=$(wc -l <"$pids" 2>/dev/null || echo 0)
    "$xpoke" "LETTER.PGL — Pagelot" key f Alt_L
    sleep 0.3
    "$xpoke" "LETTER.PGL — Pagelot" key p
    poll "$patience" grep -q 'PRTPAX.AID' "$trace" || fail "run $run: no print dialog"
    sleep 0.3
    "$xpoke" "LETTER.PGL — Pagelot" key Return
    poll "$patience" eval '[ "$(wc -l <"$pids" 2>/dev/null || echo 0)" -gt '"$commands"' ]' ||
        fail "run $run: the print command never started"
    sleep 1
}

start_viewer
print_and_wait
"$xpoke" "LETTER.PGL — Pagelot" key Escape
# The job gives up on the command at once: the fault dialog takes the Escape and the view is back.
poll 3 eval '[ "$(count "OPEN,KDXPRNTE.AID")" -ge 1 ]' ||
    fail "Escape did not stop the job while it waited on the command (see $trace)"
poll 3 eval '! kill -0 "$(tail -n1 "$pids")" 2>/dev/null' || fail "the command of the stopped job is left running"
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended on Escape"
echo "Escape while the job waits on the command stops it at once"

print_and_wait
"$xpoke" "LETTER.PGL — Pagelot" close
poll 3 eval '! kill -0 "$viewer_pid" 2>/dev/null' || fail "closing the window did not end the viewer while the job waited"
wait "$viewer_pid"
status=$?
viewer_pid=
[ "$status" = 0 ] || fail "the viewer ended with $status on the window's close"
[ -z "$(ls -A "$machine/C/PAGELOT/TEMP")" ] || fail "left in TEMP: $(ls "$machine/C/PAGELOT/TEMP")"
poll 3 eval '! kill -0 "$(tail -n1 "$pids")" 2>/dev/null' || fail "the command is left running"
echo "closing the window while the job waits on the command ends the viewer at once, status 0"
echo "PASSED"
