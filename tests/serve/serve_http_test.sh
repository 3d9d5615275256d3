#!/usr/bin/env bash
# pagelot serve's HTTP rules, seen with curl: status codes of good and bad requests, HEAD, ETag and
# If-None-Match, the token and its cookie, paths that try to leave the archive, long and malformed
# requests, the safety headers, the log; and every picture it serves against `pagelot render`.
# Usage: serve_http_test.sh PAGELOT SAMPLES_DIR OUT_DIR
set -uo pipefail
PAGELOT=$1
SAMPLES=$2
OUT=$3
rm -rf "$OUT"
mkdir -p "$OUT"
. "$(dirname "$0")/serve_lib.sh"
trap stop_servers EXIT

# The workers' scratch folders in the test's own folder: the temporary directory stays as it was for
# tests that run beside this one.
export TMPDIR=$OUT/tmp
ARCHIVE=$OUT/archive
mkdir -p "$ARCHIVE/sub" "$OUT/outside" "$TMPDIR"
cp "$SAMPLES/letter.pgl" "$ARCHIVE/"
cp "$SAMPLES/fax.pgl" "$ARCHIVE/sub/"
# A name that would be markup, a document without the usual extension, links that lead out.
cp "$SAMPLES/landscape.pgl" "$ARCHIVE/<img src=x onerror=alert(1)>.pgl"
cp "$SAMPLES/picture.pgl" "$ARCHIVE/scan-0001.dat"
cp "$SAMPLES/fine600.pgl" "$OUT/outside/secret.pgl"
ln -s "$OUT/outside/secret.pgl" "$ARCHIVE/link-out.pgl"
ln -s "$OUT/outside" "$ARCHIVE/folder-out"
ln -s letter.pgl "$ARCHIVE/link-in.pgl"
echo "not a document" > "$ARCHIVE/notes.txt"
before=$(cd "$ARCHIVE" && find . -printf '%p %s %T@\n' | sort | sha256sum)

# The letter's recognised text, in the cache the server uses.
"$PAGELOT" text "$ARCHIVE/letter.pgl" --cache "$OUT/cache" > /dev/null 2> "$OUT/text.err" || fail "pagelot text: $(cat "$OUT/text.err")"

start_server main "$ARCHIVE" --listen 127.0.0.1:0 --cache "$OUT/cache" --workers 2 || exit 1
wait_indexed

# ---- The recognised text: found by the search, its words' boxes for the page to mark -------------------
json_check() {  # json_check WHAT PYTHON-EXPRESSION-OVER-j URL
    local got
    got=$(curl -s "$3" | python3 -c "import json, sys; j = json.load(sys.stdin); print('yes' if ($2) else 'no')" 2>&1)
    expect "$1" yes "$got"
}
json_check "a word of the text is found on its page" \
    "any(h['kind'] == 'text' and h['path'] == 'letter.pgl' and h['page'] == 1 and '\x02warehouse\x03' in h['context'] for h in j['hits'])" \
    "${URL}api/search?q=warehouse"
json_check "its boxes on the page" \
    "len(j['boxes']) >= 1 and all(0 <= b['x'] < 1 and 0 <= b['y'] < 1 and 0 < b['width'] < 0.5 and 0 < b['height'] < 0.1 and b['word'].lower().startswith('warehouse') for b in j['boxes'])" \
    "${URL}api/words?path=letter.pgl&page=1&q=Warehouse"
json_check "a word the page does not hold" "j['boxes'] == []" "${URL}api/words?path=letter.pgl&page=1&q=zzqqxx"
json_check "a document without text" "j['boxes'] == []" "${URL}api/words?path=sub/fax.pgl&page=1&q=warehouse"
expect "words of no page" 400 "$(status "${URL}api/words?path=letter.pgl&page=x&q=a")"
expect "words outside the archive" 400 "$(status "${URL}api/words?path=../outside/secret.pgl&page=1&q=a")"

# ---- Status codes: one line a case, "STATUS PATH-AND-QUERY" ------------------------------------------
while read -r want target; do
    expect "GET $target" "$want" "$(status "${URL}${target}" --path-as-is)"
done << 'EOF'
200 
200 view?path=letter.pgl&page=2
200 web/archive.js
404 web/nosuch.js
404 web/../../../etc/passwd
404 ../../../../etc/passwd
404 nosuch
200 api/archive
200 api/status
200 api/document?path=letter.pgl
200 api/document?path=sub/fax.pgl
200 api/document?path=scan-0001.dat
200 api/document?path=link-in.pgl
200 api/document?path=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E.pgl
400 api/document
400 api/document?path=
400 api/document?path=../outside/secret.pgl
400 api/document?path=sub/../letter.pgl
400 api/document?path=./letter.pgl
400 api/document?path=sub//fax.pgl
400 api/document?path=%2Fetc%2Fpasswd
400 api/document?path=letter.pgl%00.png
400 api/document?path=letter%0A.pgl
404 api/document?path=link-out.pgl
404 api/document?path=folder-out/secret.pgl
404 api/document?path=nosuch.pgl
404 api/document?path=sub
422 api/document?path=notes.txt
200 api/page?path=letter.pgl&page=1&factor=2
200 api/page?path=letter.pgl&page=3&factor=8&notes=collapsed
400 api/page?path=letter.pgl&page=0&factor=2
400 api/page?path=letter.pgl&page=x&factor=2
400 api/page?path=letter.pgl&page=1
400 api/page?path=letter.pgl&page=1&factor=5
400 api/page?path=letter.pgl&page=1&factor=2&notes=some
404 api/page?path=letter.pgl&page=4&factor=2
404 api/page?path=link-out.pgl&page=1&factor=2
200 api/thumbnail?path=letter.pgl
404 api/thumbnail?path=nosuch.pgl
200 api/export?path=letter.pgl&format=pdf
400 api/export?path=letter.pgl&format=doc
400 api/search
200 api/search?q=order
EOF

# Only GET and HEAD.
for method in POST PUT DELETE PATCH OPTIONS; do
    expect "$method" 405 "$(status "${URL}api/archive" -X "$method")"
done
expect "Allow" "Allow: GET, HEAD" "$(curl -s -D - -o /dev/null -X POST "${URL}api/archive" | tr -d '\r' | grep '^Allow:')"

# Long and malformed requests: a short refusal, and the server goes on.
long=$(head -c 20000 /dev/zero | tr '\0' a)
expect "long address" 414 "$(status "${URL}api/document?path=$long")"
expect "long header" 400 "$(status "${URL}api/archive" -H "X-Long: $long")"
host=${URL#http://}
host=${host%/}
raw() {
    exec 3<> "/dev/tcp/${host%:*}/${host#*:}"
    printf '%b' "$1" >&3
    head -c 12 <&3
    exec 3>&-
}
expect "garbage request line" "HTTP/1.1 400" "$(raw 'GARBAGE\r\n\r\n')"
expect "no version" "HTTP/1.1 400" "$(raw 'GET /\r\n\r\n')"
expect "still serving" 200 "$(status "${URL}api/archive")"

# ---- Headers ----------------------------------------------------------------------------------------
headers=$(curl -s -D - -o /dev/null "$URL" | tr -d '\r')
grep -q "^Content-Security-Policy: default-src 'self'" <<< "$headers" || fail "no Content-Security-Policy: $headers"
grep -q '^X-Content-Type-Options: nosniff' <<< "$headers" || fail "no nosniff"
grep -q '^Content-Type: text/html' <<< "$headers" || fail "the archive page is not HTML"
errorHeaders=$(curl -s -D - -o /dev/null "${URL}api/document?path=nosuch.pgl" | tr -d '\r')
grep -q '^X-Content-Type-Options: nosniff' <<< "$errorHeaders" || fail "no nosniff on an error"
grep -q '"error":"no such document"' <<< "$(curl -s "${URL}api/document?path=nosuch.pgl")" || fail "404 without its reason"

# The archive holds the documents found by their signature, and no link out of it.
archive=$(curl -s "${URL}api/archive")
for doc in letter.pgl sub/fax.pgl scan-0001.dat link-in.pgl '<img src=x onerror=alert(1)>.pgl'; do
    grep -qF "\"path\":\"$doc\"" <<< "$archive" || fail "the archive misses $doc"
done
for doc in link-out.pgl secret.pgl notes.txt; do
    grep -qF "$doc" <<< "$archive" && fail "the archive lists $doc"
done

# ---- HEAD, ETag, If-None-Match ------------------------------------------------------------------------
page="${URL}api/page?path=letter.pgl&page=2&factor=3"
get=$(curl -s -D "$OUT/get.headers" -o "$OUT/get.png" -w '%{size_download}' "$page")
head=$(curl -s -I "$page" | tr -d '\r')
expect "HEAD status" "HTTP/1.1 200 OK" "$(head -1 <<< "$head")"
expect "HEAD length" "Content-Length: $get" "$(grep '^Content-Length:' <<< "$head")"
expect "HEAD body" 0 "$(curl -s -I -o /dev/null -w '%{size_download}' "$page")"
etag=$(tr -d '\r' < "$OUT/get.headers" | sed -n 's/^ETag: //p')
[ -n "$etag" ] || fail "no ETag"
expect "If-None-Match" 304 "$(status "$page" -H "If-None-Match: $etag")"
expect "If-None-Match of another" 200 "$(status "$page" -H 'If-None-Match: "0123"')"
expect "Cache-Control without the version" "Cache-Control: private, no-cache" \
    "$(tr -d '\r' < "$OUT/get.headers" | grep '^Cache-Control:')"
version=$(curl -s "${URL}api/document?path=letter.pgl" | sed 's/.*"version":"\([^"]*\)".*/\1/')
expect "Cache-Control with the version" "Cache-Control: private, max-age=31536000, immutable" \
    "$(curl -s -D - -o /dev/null "$page&v=$version" | tr -d '\r' | grep '^Cache-Control:')"
expect "HEAD of the archive page" 200 "$(curl -s -I -o /dev/null -w '%{http_code}' "$URL")"

# ---- Pictures equal `pagelot render` ------------------------------------------------------------------
# Reductions in the viewer's grays, with every note mode; factor 1 bit for bit with the decoded page.
for doc in letter.pgl sub/fax.pgl; do
    for p in 1 2 3 4; do
        [ "$(status "${URL}api/page?path=$doc&page=$p&factor=8")" = 200 ] || break
        for f in 2 3 4 8; do
            for mode in none full collapsed; do
                curl -s -o "$OUT/served.png" "${URL}api/page?path=$doc&page=$p&factor=$f&notes=$mode"
                "$PAGELOT" render "$ARCHIVE/$doc" --page "$p" --factor "$f" --notes "$mode" --out "$OUT/rendered.png" > /dev/null
                if ! cmp -s <(pngtopnm "$OUT/served.png" 2> /dev/null | ppmtoppm) <(pngtopnm "$OUT/rendered.png" | ppmtoppm); then
                    fail "$doc page $p factor $f notes $mode differs from pagelot render"
                fi
            done
        done
        curl -s -o "$OUT/served.png" "${URL}api/page?path=$doc&page=$p&factor=1&notes=none"
        "$PAGELOT" render "$ARCHIVE/$doc" --page "$p" --factor 1 --out "$OUT/rendered.pbm" > /dev/null
        cmp -s <(pngtopnm "$OUT/served.png" 2> /dev/null) "$OUT/rendered.pbm" ||
            fail "$doc page $p at full resolution differs from pagelot render"
        [ "$(file -b "$OUT/served.png")" = "$(file -b "$OUT/served.png" | grep '1-bit grayscale')" ] ||
            fail "full resolution is not one bit a pixel: $(file -b "$OUT/served.png")"
        # With notes the black of the screen's picture (their images, frames and shadows): the tints
        # and markers are paper.
        for mode in full collapsed; do
            curl -s -o "$OUT/served.png" "${URL}api/page?path=$doc&page=$p&factor=1&notes=$mode"
            "$PAGELOT" render "$ARCHIVE/$doc" --page "$p" --factor 1 --notes "$mode" --through-screen \
                --out "$OUT/rendered.png" > /dev/null
            cmp -s <(pngtopnm "$OUT/served.png" 2> /dev/null) \
                <(pngtopnm "$OUT/rendered.png" | ppmtopgm | pgmtopbm -threshold -value 0.1) ||
                fail "$doc page $p at full resolution with notes $mode differs from the screen's black"
        done
    done
done
curl -s -o "$OUT/thumb.png" "${URL}api/thumbnail?path=letter.pgl"
grep -q '^PNG image data, [0-9]\{1,3\} x' <<< "$(file -b "$OUT/thumb.png")" || fail "thumbnail: $(file -b "$OUT/thumb.png")"
[ "$(pngtopnm "$OUT/thumb.png" | head -2 | tail -1 | cut -d' ' -f1)" -le 160 ] || fail "the thumbnail is not small"

# The export is `pagelot export`'s.
curl -s -o "$OUT/letter.pdf" -D "$OUT/pdf.headers" "${URL}api/export?path=letter.pgl&format=pdf"
qpdf --check "$OUT/letter.pdf" > /dev/null 2>&1 || fail "the exported PDF does not pass qpdf --check"
# MuPDF draws it (in gray, so that the notes' appearances are drawn too) without a word.
mupdf=$(mutool draw -q -N -F pgm -o /dev/null "$OUT/letter.pdf" 2>&1) && [ -z "$mupdf" ] ||
    fail "MuPDF does not draw the exported PDF without a message: $mupdf"
grep -qi "^Content-Disposition: attachment; filename\*=UTF-8''letter.pdf" <(tr -d '\r' < "$OUT/pdf.headers") ||
    fail "the PDF is not offered as letter.pdf"
curl -s -o "$OUT/letter.tif" "${URL}api/export?path=letter.pgl&format=tif"
expect "TIFF pages" 3 "$(tiffinfo "$OUT/letter.tif" 2> /dev/null | grep -c 'Image Width')"

# ---- The log: one line a request, never the token ------------------------------------------------------
grep -qE '^[0-9-]{10}T[0-9:.]{12}Z 404 [0-9]+ [0-9.]+ms GET /api/document\?path=nosuch.pgl$' "$OUT/main.log" ||
    fail "no log line for a request: $(tail -3 "$OUT/main.log")"
stop_servers

# ---- The token ------------------------------------------------------------------------------------------
printf '%s\n' 0123456789abcdef0123456789abcdef > "$OUT/token"
printf 'short\n' > "$OUT/weak-token"
"$PAGELOT" serve "$ARCHIVE" --listen 0.0.0.0:0 --cache "$OUT/cache" > /dev/null 2> "$OUT/open.err"
expect "another address without a token" 1 $?
grep -q 'needs --token-file' "$OUT/open.err" || fail "no reason for refusing: $(cat "$OUT/open.err")"
"$PAGELOT" serve "$ARCHIVE" --token-file "$OUT/weak-token" --cache "$OUT/cache" > /dev/null 2> "$OUT/weak.err"
expect "a weak token" 1 $?
grep -q 'too short' "$OUT/weak.err" || fail "no reason for a weak token: $(cat "$OUT/weak.err")"

start_server token "$ARCHIVE" --listen 127.0.0.1:0 --token-file "$OUT/token" --cache "$OUT/cache" --workers 1 || exit 1
expect "no token" 401 "$(status "${URL}api/archive")"
expect "no token, page" 401 "$(status "$URL")"
expect "wrong token" 401 "$(status "${URL}api/archive?token=0123456789abcdef0123456789abcdee")"
expect "wrong cookie" 401 "$(status "${URL}api/archive" -H 'Cookie: pagelot_token=nope')"
answer=$(curl -s -D - -o /dev/null "${URL}view?path=letter.pgl&page=2&token=0123456789abcdef0123456789abcdef" | tr -d '\r')
expect "token in the address" "HTTP/1.1 303 See Other" "$(head -1 <<< "$answer")"
expect "cookie" "Set-Cookie: pagelot_token=0123456789abcdef0123456789abcdef; HttpOnly; SameSite=Strict; Path=/" \
    "$(grep '^Set-Cookie:' <<< "$answer")"
expect "the address without its token" "Location: /view?page=2&path=letter.pgl" "$(grep '^Location:' <<< "$answer")"
expect "with the cookie" 200 "$(status "${URL}api/archive" -H 'Cookie: pagelot_token=0123456789abcdef0123456789abcdef')"
expect "with the cookie among others" 200 \
    "$(status "${URL}api/archive" -H 'Cookie: a=1; pagelot_token=0123456789abcdef0123456789abcdef; b=2')"
stop_servers
grep -q 0123456789abcdef0123456789abcdef "$OUT/token.log" && fail "the token is in the log"

expect "no worker left its folder" "" "$(ls "$TMPDIR")"

# Nothing was written into the archive.
after=$(cd "$ARCHIVE" && find . -printf '%p %s %T@\n' | sort | sha256sum)
expect "the archive is as it was" "$before" "$after"

echo "serve_http: $failures failure(s)"
[ "$failures" -eq 0 ]
