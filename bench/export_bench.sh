#!/usr/bin/env bash
# pagelot export against libtiff's tiff2pdf, in one run: pages a second on one core for a 200-dpi letter
# page to PDF and to TIFF, next to tiff2pdf turning a Group 4 TIFF of the same page into a PDF; the
# sizes of the two PDFs; then a folder of 200 documents converted with --jobs 1 and with every core
# (time and peak memory of the largest process).
#
#   bench/export_bench.sh [BUILD_DIR]      (default build/main; the build must have made its samples)
set -euo pipefail
build=$(realpath "${1:-build/main}")
pagelot=$build/tools/pagelot/pagelot
page=$build/tools/samples/pages/letter-1.pbm
for need in "$pagelot" "$page" "$build/samples/letter.pgl"; do
    [ -e "$need" ] || { echo "missing $need: build $build first" >&2; exit 1; }
done
for tool in tiff2pdf /usr/bin/time taskset; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/pagelot-export-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
pages=100
rounds=3

# The same letter page 100 times: one KDX document, and a Group 4 TIFF of it as libtiff reads it.
args=()
for _ in $(seq $pages); do args+=("$page"); done
"$pagelot" pack "$work/letter100.pgl" "${args[@]}" >/dev/null
"$pagelot" export "$work/letter100.pgl" --out "$work/letter100.tif" --notes none >/dev/null

# Best of a few rounds, on one core, in seconds.
best() {
    local best=""
    for _ in $(seq $rounds); do
        local start end t
        start=$(date +%s.%N)
        taskset -c 0 "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}
t_pdf=$(best "$pagelot" export "$work/letter100.pgl" --out "$work/ours.pdf" --notes none)
t_tif=$(best "$pagelot" export "$work/letter100.pgl" --out "$work/ours.tif" --notes none)
t_t2p=$(best tiff2pdf -o "$work/tiff2pdf.pdf" "$work/letter100.tif")
rate() { echo "scale=1; $pages / $1" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l; }
size_ours=$(stat -c %s "$work/ours.pdf")
size_t2p=$(stat -c %s "$work/tiff2pdf.pdf")
echo "One core, $pages letter pages at 200 dpi (1700 x 2200), best of $rounds:"
printf "  pagelot export to PDF    %8s pages/s\n" "$(rate "$t_pdf")"
printf "  pagelot export to TIFF   %8s pages/s\n" "$(rate "$t_tif")"
printf "  tiff2pdf, G4 TIFF to PDF %8s pages/s   (pagelot PDF / tiff2pdf: %s)\n" "$(rate "$t_t2p")" \
    "$(ratio "$t_pdf" "$t_t2p")"
printf "  PDF size: pagelot %d bytes (%d a page), tiff2pdf %d bytes, ratio %s\n" "$size_ours" \
    $((size_ours / pages)) "$size_t2p" "$(echo "scale=3; $size_ours / $size_t2p" | bc -l)"

# A folder of 200 documents of three pages each.
mkdir "$work/archive"
for i in $(seq -w 1 200); do cp "$build/samples/letter.pgl" "$work/archive/doc$i.pgl"; done
cores=$(nproc)
echo "A folder of 200 documents (600 pages) to PDF:"
for jobs in 1 "$cores"; do
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/time" "$pagelot" export "$work/archive" --out-dir "$work/out" \
        --format pdf --jobs "$jobs" >/dev/null
    read -r seconds kb <"$work/time"
    printf "  --jobs %-3s %6s s, %6s pages/s, peak memory of the largest process %s MB\n" "$jobs" "$seconds" \
        "$(echo "scale=1; 600 / $seconds" | bc -l)" "$(echo "scale=1; $kb / 1024" | bc -l)"
done
