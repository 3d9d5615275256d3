#!/usr/bin/env bash
# pagelot serve when things go wrong: a document deleted or replaced while it is shown, a truncated
# document, an unreadable folder, a full cache disk, a worker killed in the middle of a request, a
# client that goes away in the middle of a transfer; and the index kept up to date as files change.
# After each, the server goes on serving, and its cache holds no half-written file.
# Usage: serve_faults_test.sh PAGELOT SAMPLES_DIR OUT_DIR
set -uo pipefail
PAGELOT=$1
SAMPLES=$2
OUT=$3
if [ "${1:-}" = "--full-cache" ]; then
    # Run inside a mount namespace of its own (below): the cache on a small disk that fills up.
    shift
    PAGELOT=$1 SAMPLES=$2 OUT=$3
    . "$(dirname "$0")/serve_lib.sh"
    trap stop_servers EXIT
    mount -t tmpfs -o size=2m tmpfs "$OUT/small" || { echo "FAIL: cannot mount a small disk"; exit 1; }
    start_server full "$OUT/archive" --listen 127.0.0.1:0 --cache "$OUT/small" --workers 1 || exit 1
    wait_indexed
    dd if=/dev/zero of="$OUT/small/filler" bs=4k 2> /dev/null
    pictures=$(find "$OUT/small" -path '*/pictures/*' -type f | wc -l)
    for f in 2 3 4 8; do
        curl -s -o "$OUT/full.png" -w '%{http_code}\n' "${URL}api/page?path=letter.pgl&page=1&factor=$f" > "$OUT/full.status"
        expect "a page with the cache disk full" 200 "$(cat "$OUT/full.status")"
        "$PAGELOT" render "$OUT/archive/letter.pgl" --factor "$f" --notes full --out "$OUT/full-rendered.png" > /dev/null
        cmp -s <(pngtopnm "$OUT/full.png") <(pngtopnm "$OUT/full-rendered.png") || fail "the page served uncached at factor $f is wrong"
    done
    expect "nothing kept on a full disk" "$pictures" "$(find "$OUT/small" -path '*/pictures/*' -type f | wc -l)"
    expect "no partial pictures" 0 "$(find "$OUT/small" -name '.part-*' | wc -l)"
    stop_servers
    umount "$OUT/small"
    exit "$failures"
fi

rm -rf "$OUT"
mkdir -p "$OUT"
. "$(dirname "$0")/serve_lib.sh"
trap stop_servers EXIT

ARCHIVE=$OUT/archive
mkdir -p "$ARCHIVE/closed" "$OUT/small" "$OUT/tmp"
cp "$SAMPLES/letter.pgl" "$SAMPLES/fax.pgl" "$SAMPLES/landscape.pgl" "$SAMPLES/fine600.pgl" "$ARCHIVE/"
cp "$SAMPLES/picture.pgl" "$ARCHIVE/closed/"
head -c 3000 "$SAMPLES/fine600.pgl" > "$ARCHIVE/truncated.pgl"
chmod -R a+rX "$OUT"

# The workers' scratch folders go here, to see that none is left behind.
export TMPDIR=$OUT/tmp
start_server main "$ARCHIVE" --listen 127.0.0.1:0 --cache "$OUT/cache" --workers 1 || exit 1
wait_indexed
archive() { curl -s "${URL}api/archive"; }

# until WHAT COMMAND...: waits (at most 5 s) for the index to follow a change on disk.
until_true() {
    local what=$1
    shift
    for _ in $(seq 1 100); do
        if "$@"; then
            return 0
        fi
        sleep 0.05
    done
    fail "$what"
}

# ---- A truncated document: listed with the reader's message, its pages refused ---------------------------
grep -q '"fault":"[^"]*truncated.pgl[^"]*","modified"[^}]*"path":"truncated.pgl"' <<< "$(archive)" ||
    fail "the truncated document is not listed with its fault: $(archive)"
expect "a page of the truncated document" 422 "$(status "${URL}api/page?path=truncated.pgl&page=1&factor=2")"
expect "the truncated document" 422 "$(status "${URL}api/document?path=truncated.pgl")"
expect "its thumbnail" 422 "$(status "${URL}api/thumbnail?path=truncated.pgl")"

# ---- Deleted while shown ---------------------------------------------------------------------------------
expect "fax shown" 200 "$(status "${URL}api/page?path=fax.pgl&page=1&factor=2")"
rm "$ARCHIVE/fax.pgl"
expect "a deleted document's page" 404 "$(status "${URL}api/page?path=fax.pgl&page=1&factor=2")"
expect "a deleted document" 404 "$(status "${URL}api/document?path=fax.pgl")"
until_true "the index forgets a deleted document" bash -c "! curl -s '${URL}api/archive' | grep -q '\"path\":\"fax.pgl\"'"

# ---- Replaced while shown: the new document at once, in the pages and in the index ------------------------
curl -s -D "$OUT/old.headers" -o "$OUT/old.png" "${URL}api/page?path=landscape.pgl&page=1&factor=4"
old_etag=$(tr -d '\r' < "$OUT/old.headers" | sed -n 's/^ETag: //p')
cp "$SAMPLES/letter.pgl" "$ARCHIVE/landscape.pgl.new"
mv "$ARCHIVE/landscape.pgl.new" "$ARCHIVE/landscape.pgl"
expect "the old picture is not the new one" 200 "$(status "${URL}api/page?path=landscape.pgl&page=1&factor=4" -H "If-None-Match: $old_etag")"
curl -s -o "$OUT/new.png" "${URL}api/page?path=landscape.pgl&page=1&factor=4"
"$PAGELOT" render "$ARCHIVE/landscape.pgl" --factor 4 --notes full --out "$OUT/new-rendered.png" > /dev/null
cmp -s <(pngtopnm "$OUT/new.png") <(pngtopnm "$OUT/new-rendered.png") || fail "the replaced document's page is the old one"
expect "the replaced document's pages" 200 "$(status "${URL}api/page?path=landscape.pgl&page=3&factor=8")"
until_true "the index reads a replaced document" bash -c "curl -s '${URL}api/archive' | grep -q '\"pages\":3,\"path\":\"landscape.pgl\"'"

# ---- New documents and folders are indexed, their notes searchable ----------------------------------------
mkdir -p "$ARCHIVE/new/deeper"
cp "$SAMPLES/letter.pgl" "$ARCHIVE/new/deeper/arrived.pgl"
until_true "a document in a new folder is indexed" bash -c "curl -s '${URL}api/archive' | grep -q '\"path\":\"new/deeper/arrived.pgl\"'"
until_true "its notes are searchable" bash -c "curl -s '${URL}api/search?q=agreed' | grep -q '\"path\":\"new/deeper/arrived.pgl\"'"
grep -q '"kind":"name","page":1,"path":"new/deeper/arrived.pgl"' <<< "$(curl -s "${URL}api/search?q=arriv")" ||
    fail "a name is found by the start of a word: $(curl -s "${URL}api/search?q=arriv")"
expect "a search with quotes and stars" 200 "$(status "${URL}api/search?q=%22%2A%20OR%20(")"
mv "$ARCHIVE/new" "$ARCHIVE/moved"
until_true "a renamed folder's documents are indexed under its new name" \
    bash -c "curl -s '${URL}api/archive' | grep -q '\"path\":\"moved/deeper/arrived.pgl\"'"
until_true "and not under its old one" bash -c "! curl -s '${URL}api/archive' | grep -q '\"path\":\"new/'"
cp "$SAMPLES/fax.pgl" "$ARCHIVE/moved/deeper/later.pgl"
until_true "a document put into the renamed folder is indexed" \
    bash -c "curl -s '${URL}api/archive' | grep -q '\"path\":\"moved/deeper/later.pgl\"'"
rm -r "$ARCHIVE/moved"
until_true "a removed folder's documents leave the index" bash -c "! curl -s '${URL}api/archive' | grep -q arrived"

# ---- A worker killed in the middle of a request ------------------------------------------------------------
worker=$(curl -s "${URL}api/status" | sed 's/.*"workers":\[\([0-9]*\)\].*/\1/')
kill -STOP "$worker"
curl -s -o "$OUT/killed.json" -w '%{http_code}' "${URL}api/page?path=fine600.pgl&page=1&factor=1" > "$OUT/killed.status" &
client=$!
sleep 0.5
kill -KILL "$worker"
wait "$client"
expect "the request whose worker was killed" 500 "$(cat "$OUT/killed.status")"
grep -q '"error":"the worker reading the document stopped"' "$OUT/killed.json" || fail "no reason: $(cat "$OUT/killed.json")"
expect "the next request" 200 "$(status "${URL}api/page?path=fine600.pgl&page=1&factor=1")"
grep -q '"replaced":1' <<< "$(curl -s "${URL}api/status")" || fail "the worker was not replaced: $(curl -s "${URL}api/status")"
# A worker killed while idle is replaced before it is given a request.
kill -KILL "$(curl -s "${URL}api/status" | sed 's/.*"workers":\[\([0-9]*\)\].*/\1/')"
sleep 0.1
expect "a request after an idle worker died" 200 "$(status "${URL}api/page?path=letter.pgl&page=2&factor=8")"

# ---- A worker that hangs: stopped after --timeout, the request fails alone ---------------------------------------
main_url=$URL
start_server hang "$ARCHIVE" --listen 127.0.0.1:0 --cache "$OUT/cache" --workers 1 --timeout 1 || exit 1
hung=$(curl -s "${URL}api/status" | sed 's/.*"workers":\[\([0-9]*\)\].*/\1/')
kill -STOP "$hung"
expect "a request whose worker hangs" 504 "$(status "${URL}api/page?path=letter.pgl&page=3&factor=2")"
kill -0 "$hung" 2> /dev/null && fail "the hanging worker was not stopped"
expect "the request after it" 200 "$(status "${URL}api/page?path=letter.pgl&page=3&factor=2")"
URL=$main_url

# ---- A client that goes away in the middle of a transfer ----------------------------------------------------
host=${URL#http://}
host=${host%/}
for target in "/api/page?path=fine600.pgl&page=1&factor=1&notes=none" "/api/export?path=fine600.pgl&format=tif"; do
    exec 3<> "/dev/tcp/${host%:*}/${host#*:}"
    printf 'GET %s HTTP/1.1\r\nHost: x\r\n\r\n' "$target" >&3
    head -c 2000 <&3 > /dev/null
    exec 3>&-
done
curl -s --limit-rate 20k --max-time 0.3 -o /dev/null "${URL}api/export?path=fine600.pgl&format=pdf"
expect "serving on after clients left" 200 "$(status "${URL}api/page?path=fine600.pgl&page=1&factor=1&notes=none")"
expect "the whole PDF afterwards" 0 "$(curl -s -o "$OUT/fine600.pdf" "${URL}api/export?path=fine600.pgl&format=pdf"; qpdf --check "$OUT/fine600.pdf" > /dev/null 2>&1; echo $?)"

# ---- An unreadable folder: listed with why, the rest served ----------------------------------------------------
stop_servers
chmod 000 "$ARCHIVE/closed"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
mkdir -p "$OUT/cache-user"
chmod 777 "$OUT/cache-user" "$OUT/tmp"
"${as_user[@]}" "$PAGELOT" serve "$ARCHIVE" --listen 127.0.0.1:0 --cache "$OUT/cache-user" --workers 1 \
    > "$OUT/closed.address" 2> "$OUT/closed.log" &
servers+=("$!")
for _ in $(seq 1 100); do [ -s "$OUT/closed.address" ] && break; sleep 0.05; done
URL=$(head -1 "$OUT/closed.address")
wait_indexed
grep -q '"folders":\[{"fault":"it cannot be read: Permission denied","path":"closed"}\]' <<< "$(archive)" ||
    fail "the unreadable folder is not listed with why: $(archive)"
expect "a document beside it" 200 "$(status "${URL}api/page?path=letter.pgl&page=1&factor=4")"
expect "a document in it" 404 "$(status "${URL}api/document?path=closed/picture.pgl")"
stop_servers
chmod 755 "$ARCHIVE/closed"

# ---- A full cache disk, in a mount namespace of its own -----------------------------------------------------------
if unshare -rm true 2> /dev/null; then
    unshare -rm bash "$0" --full-cache "$PAGELOT" "$SAMPLES" "$OUT"
    status=$?
    [ "$status" -eq 0 ] || fail "the full-cache run: $status failure(s)"
elif [ "$(id -u)" -eq 0 ]; then
    unshare -m bash "$0" --full-cache "$PAGELOT" "$SAMPLES" "$OUT" || fail "the full-cache run"
else
    fail "no mount namespace for the full-cache run (unshare -rm)"
fi

# ---- Without --workers, a worker for each processor the server may run on (a Slurm task, taskset) ----------
RUN_WITH=(taskset -c 0)
if start_server onecore "$ARCHIVE" --listen 127.0.0.1:0 --cache "$OUT/cache-onecore"; then
    grep -q "with 1 worker(s)" "$OUT/onecore.log" || fail "one processor, other workers: $(cat "$OUT/onecore.log")"
    kill "$SERVER_PID"
    wait "$SERVER_PID" 2> /dev/null
fi
RUN_WITH=()

# Nothing half-written in the caches, every picture whole, no worker's scratch folder left.
expect "no partial files" 0 "$(find "$OUT/cache" "$OUT/cache-user" -name '.part-*' | wc -l)"
while IFS= read -r picture; do
    pngtopnm "$picture" > /dev/null 2>&1 || fail "a broken picture in the cache: $picture"
done < <(find "$OUT/cache" -path '*/pictures/*' -type f)
expect "no worker left its folder" "" "$(ls "$OUT/tmp")"

echo "serve_faults: $failures failure(s)"
[ "$failures" -eq 0 ]
