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
. "$root/scripts/viewer-machine.sh"
lay_out_viewer_machine "$machine" "$build/disk"
for f in "$build"/samples/*.pgl; do
    name=$(basename "$f" .pgl)
    cp "$f" "$machine/C/DOCS/${name^^}.PGL"
done

export PAGELOT_MACHINE=$machine
cd "$machine/C/PAGELOT"
document="C:\\DOCS\\${sample^^}.PGL"
if [ -n "${DISPLAY:-}" ]; then
    echo "Opening $document in a window (leave with Exit, by closing the window, or with Ctrl+C)."
    exec ./PAGELOTD.EXE "$document"
fi
capture=$build/viewer.png
script=$build/viewer.keys
printf '# Show the document, then stop.\nsnap %s\n' "$capture" > "$script"
PAGELOT_HOST=headless PAGELOT_KEYS=$script PAGELOT_CAPTURE=$capture ./PAGELOTD.EXE "$document" || true
echo "Screen written to $capture"
