#!/usr/bin/env bash
# pagelot export to TIFF against an older pagelot and against libtiff's tiffcp, in one run: pages a
# second on one core for each document of the benchmark corpus (its pages repeated, so that start-up
# does not count for much), with the outputs written to a RAM disk, so that the disk's flushes do not
# count either. The TIFFs of the two pagelots must be the same bytes, or the run fails. tiffcp -c g4
# reads our TIFF and codes every page again with libtiff's own Group 4 decoder and encoder: the same
# work from a Group 4 TIFF.
#
#   bench/tiff_export_bench.sh [BUILD_DIR [OLD_PAGELOT [ROUNDS [COPIES]]]]
#
# BUILD_DIR (default build/main) must have made its corpus (target bench_corpus); OLD_PAGELOT is the
# pagelot to compare with (e.g. one built from an earlier commit in a build tree of its own; without it
# only tiffcp is compared); COPIES (default 10) how many times each document's pages are packed.
set -euo pipefail
build=$(realpath "${1:-build/main}")
old=${2:-}
rounds=${3:-7}
copies=${4:-10}
pagelot=$build/tools/pagelot/pagelot
corpus=$build/bench/corpus
for need in "$pagelot" "$corpus/scan200.pgl"; do
    [ -e "$need" ] || { echo "missing $need: build $build first (target bench_corpus)" >&2; exit 1; }
done
[ -z "$old" ] || [ -x "$old" ] || { echo "missing $old" >&2; exit 1; }
for tool in tiffcp taskset bc; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
ram=/dev/shm
[ -d "$ram" ] && [ -w "$ram" ] || ram=${TMPDIR:-/tmp}
work=$(mktemp -d "$ram/pagelot-tiff-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/best.sh"

echo "One core, shortest of $rounds rounds; each document's pages $copies times over; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-9s %5s  %10s %10s %10s  %7s %7s\n" document pages "new p/s" "old p/s" "tiffcp p/s" new/old new/tiffcp
for doc in scan200 scan300 scan600 scanfax photo; do
    # The document's pages, repeated: packed again from the corpus's page images gives the same records.
    case $doc in
        scan200 | scan300) kinds=(letter columns table mixed form) ;;
        scan600 | scanfax) kinds=(letter table form) ;;
        photo) kinds=() ;;
    esac
    args=()
    for _ in $(seq $copies); do
        if [ "$doc" = photo ]; then
            args+=(--dpi 200 "$corpus/pages/photo200.pbm" --dpi 300 "$corpus/pages/photo300.pbm")
        else
            dpi=${doc#scan}
            [ "$dpi" = fax ] && dpi=200x100
            for kind in "${kinds[@]}"; do args+=(--dpi "$dpi" "$corpus/pages/$kind-$doc.pbm"); done
        fi
    done
    "$pagelot" pack "$work/$doc.pgl" "${args[@]}" >/dev/null
    count=$("$pagelot" info "$work/$doc.pgl" | grep -c '^  page ')
    "$pagelot" export "$work/$doc.pgl" --out "$work/$doc-new.tif" --notes none >/dev/null
    t_new=$(best "$pagelot" export "$work/$doc.pgl" --out "$work/$doc-new.tif" --notes none)
    t_old="" rate_old="-" ratio_old="-"
    if [ -n "$old" ]; then
        t_old=$(best "$old" export "$work/$doc.pgl" --out "$work/$doc-old.tif" --notes none)
        cmp -s "$work/$doc-new.tif" "$work/$doc-old.tif" ||
            { echo "$doc: the two pagelots wrote different TIFFs" >&2; exit 1; }
        rate_old=$(echo "scale=0; $count / $t_old" | bc -l)
        ratio_old=$(echo "scale=2; $t_old / $t_new" | bc -l)
    fi
    t_cp=$(best tiffcp -c g4 "$work/$doc-new.tif" "$work/$doc-tiffcp.tif")
    printf "%-9s %5d  %10s %10s %10s  %7s %7s\n" "$doc" "$count" "$(echo "scale=0; $count / $t_new" | bc -l)" \
        "$rate_old" "$(echo "scale=0; $count / $t_cp" | bc -l)" "$ratio_old" "$(echo "scale=2; $t_cp / $t_new" | bc -l)"
done
