#!/usr/bin/env bash
# The benchmark corpus: pages that look like scans, made at build time.
#   make_corpus.sh SOURCE_DIR PAGELOT SPECKLE OUT_DIR
# Varied typeset text (tests/text/ground_truth.py: a letter, two columns, a table, mixed fonts and sizes,
# a ruled form; no line repeated) rendered by Ghostscript at 200, 300 and 600 dpi and as a fax
# (200 x 100 dpi), and the samples' halftoned picture at 200 and 300 dpi, each page given ragged edges,
# specks and dropouts by pagelot-speckle and packed by pagelot pack: one document a resolution.
set -euo pipefail
source_dir=$1 pagelot=$2 speckle=$3 out=$4
pages=$out/pages
mkdir -p "$pages"
kinds=(letter columns table mixed form)

# page NAME PS RESOLUTION SEED: pages/NAME.pbm, rendered and speckled.
page() {
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw "-r$3" -sPAPERSIZE=letter \
        "-sOutputFile=$pages/$1-clean.pbm" "${@:5}" "$2"
    "$speckle" "$pages/$1-clean.pbm" "$pages/$1.pbm" "$4"
    rm -f "$pages/$1-clean.pbm"
}

# document NAME RESOLUTION DPI-OPTION SEED KINDS...: NAME.pgl of typeset pages.
document() {
    local name=$1 resolution=$2 dpi=$3 seed=$4
    shift 4
    local args=()
    for kind in "$@"; do
        seed=$((seed + 1))
        python3 "$source_dir/tests/text/ground_truth.py" "$kind" "$seed" "$pages/$kind-$name.ps" \
            "$pages/$kind-$name.txt"
        page "$kind-$name" "$pages/$kind-$name.ps" "$resolution" "$seed"
        args+=(--dpi "$dpi" "$pages/$kind-$name.pbm")
    done
    "$pagelot" pack "$out/$name.tmp.pgl" "${args[@]}"
    mv "$out/$name.tmp.pgl" "$out/$name.pgl"
}

document scan200 200 200 100 "${kinds[@]}"
document scan300 300 300 200 "${kinds[@]}"
document scan600 600 600 300 letter table form
document scanfax 200x100 200x100 400 letter table form

samples=$source_dir/tools/samples
page photo200 "$samples/picture.ps" 200 501 "$samples/common.ps"
page photo300 "$samples/picture.ps" 300 502 "$samples/common.ps"
"$pagelot" pack "$out/photo.tmp.pgl" --dpi 200 "$pages/photo200.pbm" --dpi 300 "$pages/photo300.pbm"
mv "$out/photo.tmp.pgl" "$out/photo.pgl"
