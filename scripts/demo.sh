#!/usr/bin/env bash
# The stand-in PC of scripts/run.sh, and a sample document shown on it, for a build folder that holds
# the installation disk (BUILD/disk) and the samples (BUILD/samples).
#
#   scripts/demo.sh BUILD MACHINE [fresh] [SAMPLE]   show SAMPLE (letter, fax, fine600, landscape, picture)
#   scripts/demo.sh BUILD MACHINE [fresh] install    show the installer itself
#
# The machine is kept between runs, as `pagelot view` keeps its own: it is laid out and Pagelot is
# installed into C:\PL the first time; later runs show the document on it, with the settings of the
# runs before (the printer chosen in Printer Setup, the documents saved in C:\DOCS). When the disk
# holds another viewer than C:\PL (a new build), it is installed again over the earlier one, whose
# settings the installer keeps. `fresh` starts over with a new machine (the window's place and size
# are kept).
set -euo pipefail
build=$(realpath "$1")
machine=$(realpath -m "$2")
shift 2
fresh=
if [ "${1:-}" = fresh ]; then
    fresh=1
    shift
fi
sample=${1:-letter}
disk=$build/disk
for f in INSTALL.EXE INSTALL.LBR INSTALL.MSG PAGELOTD.EX_ PAGELOTD.LBR PAGELOTD.MSG README.TXT; do
    [ -f "$disk/$f" ] || { echo "The installation disk $disk lacks $f" >&2; exit 1; }
done

# A new machine: A: is the installation disk, C: a folder of the machine with C:\TEMP and the
# sample documents in C:\DOCS.
if [ -n "$fresh" ] || [ ! -f "$machine/machine.ini" ]; then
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
    echo "Made the machine $machine."
fi
mkdir -p "$machine/C/TEMP" "$machine/C/DOCS"
# The samples, where the user has not put files of those names himself.
for f in "$build"/samples/*.pgl; do
    name=$(basename "$f" .pgl)
    [ -e "$machine/C/DOCS/${name^^}.PGL" ] || cp "$f" "$machine/C/DOCS/${name^^}.PGL"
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

# The installation, when C:\PL holds no viewer or another one than the disk's: Continue on the
# first screen, C:\PL as offered, Continue over an earlier installation, Continue on the last screen.
if ! cmp -s "$disk/PAGELOTD.EX_" "$machine/C/PL/PAGELOTD.EXE"; then
    keys=$build/install.keys
    printf '# A single-user installation into C:\\PL.\nkey RET\nkey RET\nkey RET\nkey RET\n' > "$keys"
    (cd "$disk" && PAGELOT_HOST=headless PAGELOT_KEYS=$keys PAGELOT_CAPTURE= ./INSTALL.EXE) || {
        echo "The installation failed (status $?)" >&2
        exit 1
    }
    echo "Installed into C:\\PL of $machine."
fi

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
