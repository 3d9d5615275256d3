#!/usr/bin/env bash
# The program entry: a DOS program gets its DOS argv and the current directory of the host's working
# directory, and its capture is written however it ends (return, exit(), an uncaught exception, a
# used-up script); a machine that cannot be read ends the run with status 1 and one line.
#
#   program_test.sh PROBE OUTPUT_FOLDER
set -u
probe=$1 out=$2
rm -rf "$out"
mkdir -p "$out/work/SUB"
export PAGELOT_HOST=headless
unset PAGELOT_KEYS PAGELOT_DOS_DRIVE PAGELOT_DOS_DIRS
fail() {
    echo "FAILED: $*"
    exit 1
}

# A machine whose drive D: is the output folder.
mkdir -p "$out/machine/C"
printf '[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = %s\nD = %s\nE = %s\n' \
    "$out/machine/C" "$out/work" "$(dirname "$probe")" >"$out/machine/machine.ini"
export PAGELOT_MACHINE=$out/machine

white_corner() {  # PNG: the top left pixel is white
    [ -s "$1" ] && [ "$(convert "$1" -format '%[hex:p{0,0}]' info: 2>/dev/null)" = FFFFFF ]
}

for case in "return 5" "exit 7" "throw 134" "wait 99"; do
    set -- $case
    how=$1 expected=$2
    (cd "$out/work/SUB" && PAGELOT_CAPTURE=$out/$how.png "$probe" "$how" second >"$out/$how.txt" 2>"$out/$how.err")
    status=$?
    [ $status -eq "$expected" ] || fail "$how: status $status, not $expected"
    grep -qx 'argc=3' "$out/$how.txt" || fail "$how: argc is not 3"
    grep -qx "argv0=E:\\\\$(basename "$probe" | tr a-z A-Z)" "$out/$how.txt" || fail "$how: $(grep argv0 "$out/$how.txt")"
    grep -qx 'current=D:\\SUB' "$out/$how.txt" || fail "$how: $(grep current "$out/$how.txt")"
    grep -qx 'arg2=second' "$out/$how.txt" || fail "$how: the arguments were not passed on"
    white_corner "$out/$how.png" || fail "$how: no capture of the screen at the end"
    [ "$how" != throw ] || grep -q 'uncaught exception: probe' "$out/$how.err" || fail "throw: no word of the exception"
    echo "$how: status $status, DOS argv and directory right, capture written"
done

# A machine.ini that cannot be read: one line, status 1.
mkdir -p "$out/broken"
printf '[machine]\nboot = 9\n' >"$out/broken/machine.ini"
PAGELOT_MACHINE=$out/broken "$probe" >"$out/broken.txt" 2>"$out/broken.err"
status=$?
[ $status -eq 1 ] || fail "a broken machine.ini gave status $status, not 1"
[ "$(wc -l <"$out/broken.err")" -eq 1 ] || fail "a broken machine.ini gave $(wc -l <"$out/broken.err") lines"
grep -q 'machine.ini:2' "$out/broken.err" || fail "the message does not name the file and line: $(cat "$out/broken.err")"
echo "broken machine: $(cat "$out/broken.err")"
