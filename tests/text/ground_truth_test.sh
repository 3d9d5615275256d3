#!/usr/bin/env bash
# ground_truth_test.sh PAGELOT SPECKLE CER SOURCE OUT
# Pages of known text, typeset by Ghostscript (a letter, two columns, a table, mixed fonts and sizes),
# with scan noise and a skew of up to 2 degrees, at 200 and 300 dpi and as a 204 x 98 fax, packed by
# pagelot pack. pagelot text reads them; ocrmypdf reads the same pages from a PDF that tiff2pdf makes
# of pagelot's TIFF export. Our character error rate is no worse than ocrmypdf's at any resolution,
# and better on the fax pages. Then the files and the PDF text layer, resuming, and bad input.
set -euo pipefail
pagelot=$1 speckle=$2 cer=$3 source=$4 out=$5
rm -rf "$out"
mkdir -p "$out/pages" "$out/ours" "$out/ocrmypdf"
export XDG_CACHE_HOME=$out/cache
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
kinds=(letter columns table mixed)
# name, Ghostscript resolution, pack resolution
resolutions=("200 200 200" "300 300 300" "fax 204x98 200x100")

# The pages and the documents: one document a resolution, its pages the kinds in order.
for r in "${resolutions[@]}"; do
    read -r name gsres dpi <<<"$r"
    pages=()
    for i in "${!kinds[@]}"; do
        kind=${kinds[$i]}
        base=$out/pages/$kind-$name
        python3 "$source/ground_truth.py" "$kind" "$((i + 1))" "$base.ps" "$base.txt"
        gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r"$gsres" -sPAPERSIZE=letter \
            -sOutputFile="$base-clean.pbm" "$base.ps"
        "$speckle" "$base-clean.pbm" "$base.pbm" "$((i + 7))"
        pages+=(--dpi "$dpi" "$base.pbm")
    done
    "$pagelot" pack "$out/scans-$name.pgl" "${pages[@]}" >/dev/null
done

# Ours: all documents at once, as a user would.
"$pagelot" text "$out"/scans-*.pgl --out-dir "$out/ours" --jobs "$(nproc)" 2>"$out/text-run.txt" ||
    { cat "$out/text-run.txt" >&2; fail "pagelot text"; }
for r in "${resolutions[@]}"; do
    read -r name _ _ <<<"$r"
    # Pages apart by a form feed.
    awk -v RS='\f' -v base="$out/ours/$name" '{ printf "%s", $0 > (base "-" NR ".txt") }' "$out/ours/scans-$name.txt"
done

# ocrmypdf on a PDF of the same stored pages.
jobs=()
for r in "${resolutions[@]}"; do
    read -r name _ _ <<<"$r"
    for i in "${!kinds[@]}"; do
        n=$((i + 1))
        base=$out/ocrmypdf/$name-$n
        "$pagelot" export "$out/scans-$name.pgl" --pages "$n" --notes none --out "$base.tif" >/dev/null
        tiff2pdf -o "$base.pdf" "$base.tif"
        jobs+=("$base")
    done
done
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -I{} \
    ocrmypdf --output-type pdf --sidecar {}.txt -l eng --jobs 1 --optimize 0 --quiet {}.pdf {}.ocr.pdf

# The table of error rates, and the rule.
table=$out/error-rates.txt
printf '%-8s %-6s %8s %9s\n' page scan pagelot ocrmypdf >"$table"
for r in "${resolutions[@]}"; do
    read -r name _ _ <<<"$r"
    ours_sum=0 theirs_sum=0
    for i in "${!kinds[@]}"; do
        n=$((i + 1))
        truth=$out/pages/${kinds[$i]}-$name.txt
        ours=$("$cer" "$truth" "$out/ours/$name-$n.txt")
        theirs=$("$cer" "$truth" "$out/ocrmypdf/$name-$n.txt")
        printf '%-8s %-6s %7.2f%% %8.2f%%\n' "${kinds[$i]}" "$name" "$(echo "$ours * 100" | bc -l)" \
            "$(echo "$theirs * 100" | bc -l)" >>"$table"
        ours_sum=$(echo "$ours_sum + $ours" | bc -l)
        theirs_sum=$(echo "$theirs_sum + $theirs" | bc -l)
    done
    printf '%-8s %-6s %7.2f%% %8.2f%%\n' mean "$name" "$(echo "$ours_sum * 25" | bc -l)" \
        "$(echo "$theirs_sum * 25" | bc -l)" >>"$table"
    if [ "$(echo "$ours_sum > $theirs_sum" | bc -l)" = 1 ]; then
        fail "at $name our mean error rate is worse than ocrmypdf's"
    fi
    if [ "$name" = fax ] && [ "$(echo "$ours_sum >= $theirs_sum" | bc -l)" = 1 ]; then
        fail "on fax pages our error rate is not better than ocrmypdf's"
    fi
done
cat "$table"

# The other formats: hOCR is well-formed XHTML; ALTO follows the rules of its schema for every
# element it holds (alto-4-subset.xsd).
"$pagelot" text "$out/scans-200.pgl" --format hocr --out-dir "$out/hocr" 2>/dev/null || fail "text --format hocr"
xmllint --noout "$out/hocr/scans-200.hocr" || fail "the hOCR is not well-formed"
grep -q 'class="ocrx_word"' "$out/hocr/scans-200.hocr" || fail "the hOCR has no words"
"$pagelot" text "$out/scans-fax.pgl" --format alto --out-dir "$out/alto" 2>/dev/null || fail "text --format alto"
xmllint --noout --schema "$source/alto-4-subset.xsd" "$out/alto/scans-fax.xml" 2>"$out/alto-check.txt" ||
    fail "the ALTO file is not valid: $(tail -3 "$out/alto-check.txt")"

# The second run takes everything from the index, and so does a copy under another name.
cp "$out/scans-300.pgl" "$out/copy of the scans.pgl"
"$pagelot" text "$out/scans-200.pgl" "$out/copy of the scans.pgl" --out-dir "$out/again" 2>"$out/again.txt" >/dev/null
grep -q " 0 pages recognised, 8 from the index" "$out/again.txt" ||
    fail "the second run recognised again: $(cat "$out/again.txt")"
cmp -s "$out/ours/scans-300.txt" "$out/again/copy of the scans.txt" || fail "the copy's text differs"

# A run stopped by Ctrl+C keeps what it read, and the next goes on from there.
cache=$out/resume-cache
"$pagelot" text "$out/scans-fax.pgl" --jobs 1 --cache "$cache" >/dev/null 2>&1 &
run=$!
kept() { python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from text_pages").fetchone()[0])' "$cache/text.sqlite" 2>/dev/null || echo 0; }
for _ in $(seq 300); do [ "$(kept)" -ge 1 ] && break; sleep 0.1; done
kill -INT "$run"
if wait "$run"; then fail "a run stopped by SIGINT ended with 0"; fi
before=$(kept)
"$pagelot" text "$out/scans-fax.pgl" --jobs 1 --cache "$cache" --out-dir "$out/resumed" 2>"$out/resumed.txt" >/dev/null ||
    fail "the resumed run: $(cat "$out/resumed.txt")"
grep -q " $((4 - before)) pages recognised, $before from the index" "$out/resumed.txt" ||
    fail "the resumed run did not go on from the $before pages kept: $(cat "$out/resumed.txt")"
[ "$before" -ge 1 ] && [ "$before" -lt 4 ] || fail "the stopped run kept $before of 4 pages"

# export --text: the words come back from the PDF's text layer in reading order; the images and the
# check are as without the layer.
"$pagelot" export "$out/scans-200.pgl" --out "$out/text.pdf" --text >/dev/null || fail "export --text"
"$pagelot" export "$out/scans-200.pgl" --out "$out/plain.pdf" >/dev/null
qpdf --check "$out/text.pdf" >/dev/null || fail "qpdf --check of the PDF with text"
for n in 1 2 3 4; do
    pdftotext -f "$n" -l "$n" "$out/text.pdf" "$out/pdftotext-$n.txt"
    # mutool's own build has no colour management and says so on every file; anything else is ours.
    mutool draw -q -F txt -o "$out/mutool-$n.txt" "$out/text.pdf" "$n" 2>&1 |
        grep -v -e '^warning: ICC support is not available$' >"$out/mutool-$n.err" || true
    [ -s "$out/mutool-$n.err" ] && fail "mutool warns on page $n: $(head -2 "$out/mutool-$n.err")"
    truth=$out/pages/${kinds[$((n - 1))]}-200.txt
    ours=$("$cer" "$truth" "$out/ours/200-$n.txt")
    # mutool keeps the order of the text layer; pdftotext orders columns and tables by its own
    # layout analysis, so on those pages only its words are compared, in sorted order.
    readers="mutool pdftotext"
    case ${kinds[$((n - 1))]} in columns|table) readers=mutool ;; esac
    for reader in $readers; do
        got=$("$cer" "$truth" "$out/$reader-$n.txt")
        echo "page $n: $reader of the text layer $got, the text file $ours" >>"$out/layer.txt"
        [ "$(echo "$got > $ours + 0.02" | bc -l)" = 1 ] && fail "$reader reads page $n of the text layer with $got errors, the text file has $ours"
    done
    words() { tr -s '[:space:]' '\n' <"$1" | sort; }
    words "$truth" >"$out/truth-words-$n.txt"
    words "$out/pdftotext-$n.txt" >"$out/pdftotext-words-$n.txt"
    words "$out/ours/200-$n.txt" >"$out/our-words-$n.txt"
    got=$("$cer" "$out/truth-words-$n.txt" "$out/pdftotext-words-$n.txt")
    ours=$("$cer" "$out/truth-words-$n.txt" "$out/our-words-$n.txt")
    echo "page $n: pdftotext's words $got, the text file's $ours" >>"$out/layer.txt"
    [ "$(echo "$got > $ours + 0.02" | bc -l)" = 1 ] && fail "pdftotext finds the words of page $n with $got errors, the text file has $ours"
done
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r200 -sOutputFile="$out/text-%d.pbm" "$out/text.pdf"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r200 -sOutputFile="$out/plain-%d.pbm" "$out/plain.pdf"
for n in 1 2 3 4; do
    cmp -s "$out/text-$n.pbm" "$out/plain-$n.pbm" || fail "the text layer changes page $n's pixels"
done

# Bad input: a damaged document gives its message and no file; a blank page an empty text; a language
# that is not installed names its package.
head -c 3000 "$out/scans-200.pgl" >"$out/cut.pgl"
if "$pagelot" text "$out/cut.pgl" --out-dir "$out/bad" 2>"$out/cut.txt"; then fail "a damaged document was read"; fi
[ -e "$out/bad/cut.txt" ] && fail "a damaged document left a text file"
grep -q "cut.pgl" "$out/cut.txt" || fail "no message names the damaged document: $(cat "$out/cut.txt")"
printf 'P4\n1700 2200\n' >"$out/blank.pbm"
head -c $((213 * 2200)) /dev/zero >>"$out/blank.pbm"
"$pagelot" pack "$out/blank.pgl" "$out/blank.pbm" >/dev/null
blank=$("$pagelot" text "$out/blank.pgl" 2>"$out/blank.txt") || fail "a blank page is an error: $(cat "$out/blank.txt")"
[ -z "$(echo "$blank" | tr -d '[:space:]')" ] || fail "a blank page has text: $blank"
if "$pagelot" text "$out/blank.pgl" --lang eng+xyz 2>"$out/lang.txt"; then fail "a missing language was taken"; fi
grep -q "tesseract-ocr-xyz" "$out/lang.txt" || fail "a missing language does not name its package: $(cat "$out/lang.txt")"

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"
