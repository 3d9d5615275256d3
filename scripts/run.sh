#!/usr/bin/env bash
# The main job: builds everything, makes a fresh stand-in PC with the installation disk in drive A:,
# installs Pagelot from it with the real installer (a single-user installation into C:\PL, driven by
# a key script), and opens a sample document in the installed viewer: in a window when a display is
# available, otherwise headless, writing a PNG of the screen and printing its path.
#
#   scripts/run.sh [SAMPLE]     install, then show SAMPLE (letter, fax, fine600, landscape, picture)
#   scripts/run.sh install      show the installer itself (in a window when there is a display)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j "$(nproc)"

build=$root/build/main
disk=$build/disk
machine=$build/demo-machine
sample=${1:-letter}
for f in INSTALL.EXE INSTALL.LBR INSTALL.MSG PAGELOTD.EX_ PAGELOTD.LBR PAGELOTD.MSG README.TXT; do
    [ -f "$disk/$f" ] || { echo "The installation disk $disk lacks $f" >&2; exit 1; }
done

# A fresh machine: A: is the installation disk, C: a folder of the machine with C:\TEMP and a few
# documents in C:\DOCS. The window's place and size of the machine laid out before are kept.
place=
[ -f "$machine/window.ini" ] && place=$(cat "$machine/window.ini")
rm -rf "$machine"
mkdir -p "$machine/C/TEMP" "$machine/C/DOCS"
[ -n "$place" ] && printf '%s\n' "$place" >"$machine/window.ini"
cat > "$machine/machine.ini" <<INI
[machine]
dos = 6.22
boot = C
video = VGA
files = 20
[drives]
A = $disk
C = $machine/C
[environment]
PATH = C:\\
TEMP = C:\\TEMP
INI
for f in "$build"/samples/*.pgl; do
    name=$(basename "$f" .pgl)
    cp "$f" "$machine/C/DOCS/${name^^}.PGL"
done
export PAGELOT_MACHINE=$machine
export TEMP='C:\TEMP'

if [ "$sample" = install ]; then
    cd "$disk"
    if [ -n "${DISPLAY:-}" ]; then
        echo "Running A:\\INSTALL.EXE in a window."
        exec ./INSTALL.EXE
    fi
    # Its first screen, then Esc leaves it (status 3, nothing installed).
    capture=$build/install.png
    script=$build/install-show.keys
    printf '# Show the first screen, then leave.\nsnap %s\nkey ESC\n' "$capture" > "$script"
    rm -f "$capture"
    PAGELOT_HOST=headless PAGELOT_KEYS=$script PAGELOT_CAPTURE= ./INSTALL.EXE || true
    if [ ! -f "$capture" ]; then
        echo "The installer ended before it showed a screen" >&2
        exit 1
    fi
    echo "Screen written to $capture"
    exit 0
fi

if [ ! -f "$machine/C/DOCS/${sample^^}.PGL" ]; then
    echo "No sample '$sample' (letter, fax, fine600, landscape, picture)" >&2
    exit 1
fi

# The installation: Continue on the first screen, C:\PL as offered, Continue on the last screen.
keys=$build/install.keys
printf '# A single-user installation into C:\\PL.\nkey RET\nkey RET\nkey RET\n' > "$keys"
(cd "$disk" && PAGELOT_HOST=headless PAGELOT_KEYS=$keys PAGELOT_CAPTURE= ./INSTALL.EXE) || {
    echo "The installation failed (status $?)" >&2
    exit 1
}
echo "Installed into C:\\PL of $machine."

cd "$machine/C/PL"
document="C:\\DOCS\\${sample^^}.PGL"
if [ -n "${DISPLAY:-}" ]; then
    echo "Opening $document in a window (leave with Exit, by closing the window, or with Ctrl+C)."
    exec ./PAGELOTD.EXE "$document"
fi
capture=$build/viewer.png
script=$build/viewer.keys
printf '# Show the document, then leave through Exit.\nsnap %s\nkey ALT-X\ntext y\n' "$capture" > "$script"
rm -f "$capture"
status=0
PAGELOT_HOST=headless PAGELOT_KEYS=$script PAGELOT_CAPTURE= ./PAGELOTD.EXE "$document" || status=$?
if [ -f "$capture" ]; then
    echo "Screen written to $capture"
else
    echo "The viewer ended (status $status) before it showed a screen" >&2
fi
exit $status
