#!/usr/bin/env bash
# The main job: builds everything, lays out a stand-in PC with the viewer installed on drive C and a
# sample document beside it, and opens the sample in the viewer: in a window when a display is
# available, otherwise headless, writing a PNG of the screen and printing its path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main -j "$(nproc)"

build=$root/build/main
machine=$build/demo-machine
sample=${1:-letter}
if [ ! -x "$build/disk/PAGELOTD.EX_" ] || [ ! -f "$build/samples/$sample.pgl" ]; then
    # Until the viewer and the samples are built, show the adapter's test picture.
    export PAGELOT_MACHINE=$machine
    if [ -n "${DISPLAY:-}" ]; then
        exec "$build/tools/vgademo/vgademo"
    fi
    PAGELOT_HOST=headless PAGELOT_KEYS=/dev/null PAGELOT_CAPTURE=$build/vgademo.png \
        "$build/tools/vgademo/vgademo" || true
    echo "Screen written to $build/vgademo.png"
    exit 0
fi

# A machine of its own: C: is a folder of it; the viewer is installed in C:\PAGELOT.
rm -rf "$machine"
mkdir -p "$machine/C/PAGELOT/TEMP" "$machine/C/DOCS"
cat > "$machine/machine.ini" <<INI
[machine]
dos = 6.22
boot = C
video = VGA
files = 20
[drives]
C = $machine/C
INI
cp "$build/disk/PAGELOTD.EX_" "$machine/C/PAGELOT/PAGELOTD.EXE"
cp "$build/disk/PAGELOTD.LBR" "$build/disk/PAGELOTD.MSG" "$machine/C/PAGELOT/"
# The configuration record: version "1.0a" in 20 bytes, printer 1 and port 1 (16-bit little-endian),
# 13 zero bytes, then the temporary directory in 256 bytes.
{
    printf '1.0a'; head -c 16 /dev/zero
    printf '\001\000\001\000'; head -c 13 /dev/zero
    printf 'C:\\PAGELOT\\TEMP'; head -c $((256 - 15)) /dev/zero
} > "$machine/C/PAGELOT/PAGELOTD.CFG"
for f in "$build"/samples/*.pgl; do
    name=$(basename "$f" .pgl)
    cp "$f" "$machine/C/DOCS/${name^^}.PGL"
done

export PAGELOT_MACHINE=$machine
cd "$machine/C/PAGELOT"
document="C:\\DOCS\\${sample^^}.PGL"
if [ -n "${DISPLAY:-}" ]; then
    echo "Opening $document in a window (Exit from the X menu, or close the window)."
    exec ./PAGELOTD.EXE "$document"
fi
capture=$build/viewer.png
script=$build/viewer.keys
printf '# Show the document, then stop.\nsnap %s\n' "$capture" > "$script"
PAGELOT_HOST=headless PAGELOT_KEYS=$script PAGELOT_CAPTURE=$capture ./PAGELOTD.EXE "$document" || true
echo "Screen written to $capture"
