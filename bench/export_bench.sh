#!/usr/bin/env bash
# pagelot export against libtiff's tiff2pdf, in one run: pages a second on one core for a 200-dpi letter
# page to PDF and to TIFF, next to tiff2pdf turning a Group 4 TIFF of the same page into a PDF; the same
# page with notes (a framed stamp and a mark laid over the page, as on the sample letter) to PDF, and the
# scan-like letter page of the benchmark corpus when the build has made it; the sizes of the two PDFs;
# then a folder of 200 documents converted with --jobs 1 and with every core (time and peak memory of
# the largest process).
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
pages=${PAGES:-500}
rounds=${ROUNDS:-5}

# The same letter page $pages times: one KDX document, and a Group 4 TIFF of it as libtiff reads it.
args=()
for _ in $(seq $pages); do args+=("$page"); done
"$pagelot" pack "$work/letters.pgl" "${args[@]}" >/dev/null
"$pagelot" export "$work/letters.pgl" --out "$work/letters.tif" --notes none >/dev/null
# The page with the sample letter's framed stamp and laid-over mark, drawn over the PDF's image.
samples=$build/tools/samples/pages
args=()
for _ in $(seq $pages); do
    args+=(--note "1:1096,296,400,144:$samples/stamp-1.pbm" --note "2:1304,1640,240,140:$samples/mark-1.pbm" "$page")
done
"$pagelot" pack "$work/notes.pgl" "${args[@]}" >/dev/null
# The corpus's letter at 200 dpi, typeset text with scan noise (bench/make_corpus.sh).
scan=$build/bench/corpus/pages/letter-scan200.pbm
if [ -e "$scan" ]; then
    args=()
    for _ in $(seq $pages); do args+=("$scan"); done
    "$pagelot" pack "$work/scan.pgl" "${args[@]}" >/dev/null
    "$pagelot" export "$work/scan.pgl" --out "$work/scan.tif" --notes none >/dev/null
fi

. "$(dirname "$0")/best.sh"
t_pdf=$(best "$pagelot" export "$work/letters.pgl" --out "$work/ours.pdf" --notes none)
t_tif=$(best "$pagelot" export "$work/letters.pgl" --out "$work/ours.tif" --notes none)
t_t2p=$(best tiff2pdf -o "$work/tiff2pdf.pdf" "$work/letters.tif")
t_notes=$(best "$pagelot" export "$work/notes.pgl" --out "$work/notes.pdf" --notes full)
if [ -e "$scan" ]; then
    t_scan=$(best "$pagelot" export "$work/scan.pgl" --out "$work/scan.pdf" --notes none)
    t_scan_t2p=$(best tiff2pdf -o "$work/scan-tiff2pdf.pdf" "$work/scan.tif")
fi
rate() { echo "scale=1; $pages / $1" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l; }
size_ours=$(stat -c %s "$work/ours.pdf")
size_t2p=$(stat -c %s "$work/tiff2pdf.pdf")
echo "One core, $pages letter pages at 200 dpi (1700 x 2200), best of $rounds (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
printf "  pagelot export to PDF    %8s pages/s\n" "$(rate "$t_pdf")"
printf "  pagelot export to TIFF   %8s pages/s\n" "$(rate "$t_tif")"
printf "  tiff2pdf, G4 TIFF to PDF %8s pages/s   (pagelot PDF / tiff2pdf: %s)\n" "$(rate "$t_t2p")" \
    "$(ratio "$t_pdf" "$t_t2p")"
printf "  pagelot export to PDF, the page with two notes drawn over it %8s pages/s\n" "$(rate "$t_notes")"
if [ -e "$scan" ]; then
    printf "  corpus letter (letter-scan200): pagelot PDF %s pages/s, tiff2pdf %s pages/s, ratio %s\n" \
        "$(rate "$t_scan")" "$(rate "$t_scan_t2p")" "$(ratio "$t_scan" "$t_scan_t2p")"
fi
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
