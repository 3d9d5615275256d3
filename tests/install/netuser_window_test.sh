#!/usr/bin/env bash
# A network user's first start in a real window under Xvfb: NPAGELOT.EXE runs the installer on its own
# window, the person answers it at the keyboard (through X), and the viewer goes on to the document in
# the same window.
#
#   netuser_window_test.sh DISK_FOLDER SAMPLE.pgl XPOKE OUTPUT_FOLDER
set -u
disk=$1 sample=$2 xpoke=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
unset PAGELOT_KEYS PAGELOT_HOST PAGELOT_CAPTURE

. "$(dirname "$0")/../host/xvfb.sh"
require_xvfb

machine=$out/machine
mkdir -p "$machine/C/TEMP" "$machine/C/DOCS" "$machine/N"
cp "$sample" "$machine/C/DOCS/LETTER.PGL"
printf 'PATH C:\\DOS\r\n' >"$machine/C/AUTOEXEC.BAT"
cat >"$machine/machine.ini" <<INI
[machine]
boot = C
[drives]
A = $disk
C = $machine/C
N = $machine/N
[drive N]
remote = yes
[environment]
TEMP = C:\\TEMP
INI
export PAGELOT_MACHINE=$machine

# The administrator's shared copy on N:, installed headless.
printf 'key RET\nkey RET\nkey RET\n' >"$out/admin.keys"
(cd "$disk" && PAGELOT_HOST=headless PAGELOT_KEYS=$out/admin.keys ./INSTALL.EXE -N) >/dev/null 2>&1 ||
    fail "the shared copy was not installed"

viewer_pid=
trap '[ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null; stop_display' EXIT
start_display 1024x768

brightness() {  # PNG of the display: the mean gray of the window in its middle, 0 to 1
    convert "$1" -gravity center -crop 640x480+0+0 -colorspace Gray -format '%[fx:mean]' info:
}

# Takes screenshots until the window's mean gray lies between LOW and HIGH (at most $patience s).
screen_within() {  # PNG LOW HIGH
    import -window root "$1" 2>/dev/null &&
        awk -v b="$(brightness "$1")" -v lo="$2" -v hi="$3" 'BEGIN { exit !(b > lo && b < hi) }'
}
wait_screen() {  # PNG LOW HIGH
    poll "$patience" screen_within "$@"
}

(cd "$machine/C" && PAGELOT_HOST=window PAGELOT_CAPTURE=$out/end.png "$machine/N/PL/NPAGELOT.EXE" 'C:\DOCS\LETTER.PGL') \
    >"$out/viewer.out" 2>"$out/viewer.err" &
viewer_pid=$!
wait_window "$xpoke"
# The installer's first screen (gray, with its light box) on the viewer's window.
wait_screen "$out/installer.png" 0.2 0.6 ||
    fail "the window does not show the installer's screen (mean gray $(brightness "$out/installer.png"))"

# Continue; the directory C:\ANN; Continue at the AUTOEXEC.BAT question; Continue on the last screen.
"$xpoke" Pagelot key Return || fail "xpoke"
for _ in 1 2 3 4 5 6; do "$xpoke" Pagelot key BackSpace; done
"$xpoke" Pagelot key C Shift_L
"$xpoke" Pagelot key colon Shift_L
"$xpoke" Pagelot key backslash
for k in A N N; do "$xpoke" Pagelot key $k Shift_L; done
for _ in 1 2 3; do
    "$xpoke" Pagelot key Return || fail "the window went away"
done
# The document: mostly white paper.
wait_screen "$out/viewer.png" 0.75 1.01 ||
    fail "the window does not show the document (mean gray $(brightness "$out/viewer.png"))"

grep -q 'SET PLT=C:\\ANN' "$machine/C/AUTOEXEC.BAT" || fail "AUTOEXEC.BAT has no SET PLT line"
[ -f "$machine/C/ANN/PAGELOTD.CFG" ] || fail "no configuration in C:\\ANN"
# The window's title now names the document.
"$xpoke" "LETTER.PGL — Pagelot" close
wait_end "$viewer_pid" || fail "the viewer still runs after its window was closed"
viewer_pid=
[ -z "$(ls -A "$machine/C/TEMP")" ] || fail "files left in C:\\TEMP: $(ls "$machine/C/TEMP")"
echo "network user in a window: installer on the viewer's window, then the document"
