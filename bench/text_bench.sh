#!/usr/bin/env bash
# pagelot text against ocrmypdf, in one run, on the same pages: pages typeset from varied text with
# scan noise and skew (tests/text/ground_truth.py), 4 kinds at 200 dpi, 300 dpi and as a fax, 12
# pages in all, three times over (36 pages). Pages a second with one job, and with as many jobs as
# cores, for both; ocrmypdf gets a PDF of each document made by tiff2pdf and the same number of jobs.
#
#   bench/text_bench.sh [BUILD_DIR]      (default build/main)
set -euo pipefail
build=$(realpath "${1:-build/main}")
source=$(realpath "$(dirname "$0")/..")
pagelot=$build/tools/pagelot/pagelot
speckle=$build/tools/samples/pagelot-speckle
for need in "$pagelot" "$speckle"; do
    [ -x "$need" ] || { echo "missing $need: build $build first" >&2; exit 1; }
done
work=$(mktemp -d /tmp/pagelot-text-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

n=0
for copy in 1 2 3; do
    for r in "200 200 200" "300 300 300" "fax 204x98 200x100"; do
        read -r name gsres dpi <<<"$r"
        pages=()
        for kind in letter columns table mixed; do
            n=$((n + 1))
            base=$work/$kind-$name-$copy
            python3 "$source/tests/text/ground_truth.py" "$kind" "$n" "$base.ps" "$base.txt"
            gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r"$gsres" -sPAPERSIZE=letter \
                -sOutputFile="$base-clean.pbm" "$base.ps"
            "$speckle" "$base-clean.pbm" "$base.pbm" "$n"
            pages+=(--dpi "$dpi" "$base.pbm")
        done
        doc=$work/docs/$name-$copy.pgl
        mkdir -p "$work/docs" "$work/pdfs"
        "$pagelot" pack "$doc" "${pages[@]}" >/dev/null
        "$pagelot" export "$doc" --out "$work/$name-$copy.tif" --notes none >/dev/null
        tiff2pdf -o "$work/pdfs/$name-$copy.pdf" "$work/$name-$copy.tif"
    done
done
total=$n

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
ocrmypdf_all() {  # ocrmypdf_all JOBS: every PDF, JOBS pages at once
    local jobs=$1
    if [ "$jobs" -eq 1 ]; then
        for pdf in "$work"/pdfs/*.pdf; do
            ocrmypdf --output-type pdf --sidecar "$pdf.txt" -l eng --jobs 1 --optimize 0 --quiet "$pdf" "$pdf.out"
        done
    else
        # As many documents at once as there are cores, each with its pages one after another, and
        # each document's own pages in parallel too: whatever ocrmypdf does best with JOBS.
        ls "$work"/pdfs/*.pdf | xargs -P "$jobs" -I{} \
            ocrmypdf --output-type pdf --sidecar {}.txt -l eng --jobs 1 --optimize 0 --quiet {} {}.out
    fi
}

echo "pages: $total (4 kinds x 200 dpi, 300 dpi, fax x 3), cores: $cores"
printf '%-22s %10s %10s\n' "" "1 job" "$cores jobs"
ours1=$(seconds taskset -c 0 "$pagelot" text "$work"/docs/*.pgl --jobs 1 --cache "$work/cache1" --out-dir "$work/out1")
oursN=$(seconds "$pagelot" text "$work"/docs/*.pgl --jobs "$cores" --cache "$work/cacheN" --out-dir "$work/outN")
theirs1=$(seconds taskset -c 0 bash -c "$(declare -f ocrmypdf_all); work=$work; ocrmypdf_all 1")
theirsN=$(seconds bash -c "$(declare -f ocrmypdf_all); work=$work; ocrmypdf_all $cores")
rate() { printf '%.2f' "$(echo "$total / $1" | bc -l)"; }
printf '%-22s %10s %10s   pages/s\n' "pagelot text" "$(rate "$ours1")" "$(rate "$oursN")"
printf '%-22s %10s %10s   pages/s\n' "ocrmypdf" "$(rate "$theirs1")" "$(rate "$theirsN")"
printf '%-22s %10.2f %10.2f\n' "ratio (ocrmypdf time / ours)" "$(echo "$theirs1 / $ours1" | bc -l)" \
    "$(echo "$theirsN / $oursN" | bc -l)"
again=$(seconds "$pagelot" text "$work"/docs/*.pgl --jobs "$cores" --cache "$work/cacheN" --out-dir "$work/outN")
printf '%-22s %10s   pages/s (everything from the index)\n' "pagelot text again" "$(rate "$again")"
