#!/usr/bin/env bash
# pagelot serve, measured over loopback: the first view of a 200-dpi letter page that is not in the
# cache (request to last byte), the same from the cache, a thumbnail; the index of an archive of
# 10,000 documents made by `pagelot pack` (documents a second at start and after a change); and 200
# concurrent clients (wrk) asking random pages, side by side with nginx serving the same pages
# pre-rendered as PNG files, as the floor that serving bytes alone costs. Bounded: every load run
# lasts a fixed time; everything listens on 127.0.0.1 only and lives in a temporary folder.
#
#   bench/serve_bench.sh [BUILD_DIR] [WORKERS]      (default build/main, 4 workers)
set -euo pipefail
build=$(realpath "${1:-build/main}")
workers=${2:-4}
pagelot=$build/tools/pagelot/pagelot
pages=$build/tools/samples/pages
for need in "$pagelot" "$pages/letter-1.pbm"; do
    [ -e "$need" ] || { echo "missing $need: build $build first" >&2; exit 1; }
done
for tool in wrk nginx curl; do
    command -v "$tool" > /dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/pagelot-serve-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
documents=10000
duration=10s

# The archive: four documents packed from the sample pages (a three-page letter with notes, a fax,
# a 600-dpi page, a picture), each copied 2,500 times, 100 documents a folder.
"$pagelot" pack "$work/letter.pgl" --note 1:1096,296,400,144:"$pages/stamp-1.pbm" --note-text "Checked against order" \
    "$pages/letter-1.pbm" --note 3:200,300,1300,72 --note-text "Total agreed" "$pages/letter-2.pbm" "$pages/letter-3.pbm" > /dev/null
"$pagelot" pack "$work/fax.pgl" --dpi 200x100 "$pages/fax-1.pbm" > /dev/null
"$pagelot" pack "$work/fine.pgl" --dpi 600 "$pages/fine-1.pbm" > /dev/null
"$pagelot" pack "$work/picture.pgl" "$pages/picture-1.pbm" > /dev/null
archive=$work/archive
kinds=(letter fax fine picture)
for ((i = 0; i < documents; i++)); do
    folder=$archive/$(printf 'f%03d' $((i / 100)))
    [ -d "$folder" ] || mkdir -p "$folder"
    cp "$work/${kinds[i % 4]}.pgl" "$folder/$(printf 'd%05d' "$i").pgl"
done
echo "archive: $documents documents in $((documents / 100)) folders ($(du -sh "$archive" | cut -f1))"

start_server() {
    "$pagelot" serve "$archive" --listen 127.0.0.1:0 --cache "$work/cache" --workers "$workers" \
        > "$work/address" 2> "$work/serve.log" &
    server=$!
    pids+=("$server")
    for _ in $(seq 1 600); do [ -s "$work/address" ] && break; sleep 0.05; done
    url=$(head -1 "$work/address")
}
stop_server() {
    kill "$server"
    wait "$server" 2> /dev/null || true
    rm -f "$work/address"
}
memory() {  # peak resident memory of the server and its workers, in MB
    local total
    total=$(grep VmHWM "/proc/$server/status" | awk '{print $2}')
    for w in $(pgrep -P "$server"); do total=$((total + $(grep VmHWM "/proc/$w/status" | awk '{print $2}'))); done
    echo "$((total / 1024))"
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# ---- The index -------------------------------------------------------------------------------------------------
start_server
until curl -s "${url}api/status" | grep -q '"documents":'"$documents"','; do sleep 0.05; done
until curl -s "${url}api/status" | grep -q '"ready":true'; do sleep 0.05; done
echo "index at start: $(grep 'index:.*read in' "$work/serve.log" | tail -1 | sed 's/.*index: //')"
# A change: 1,000 documents replaced by others (in all 100 folders), as a copy from a scanner would.
before=$(grep -c 'read in' "$work/serve.log")
changed=$(date +%s.%N)
for ((i = 0; i < documents; i += 10)); do
    folder=$archive/$(printf 'f%03d' $((i / 100)))
    cp "$work/${kinds[(i + 1) % 4]}.pgl" "$folder/.new" && mv "$folder/.new" "$folder/$(printf 'd%05d' "$i").pgl"
done
copied=$(date +%s.%N)
for _ in $(seq 1 1200); do
    grep 'read in' "$work/serve.log" | tail -n +$((before + 1)) | awk '{n += $4} END {exit !(n >= 1000)}' && break
    sleep 0.02
done
indexed=$(date +%s.%N)
grep 'read in' "$work/serve.log" | tail -n +$((before + 1)) | awk -v wall="$(echo "$indexed - $changed" | bc -l)" \
    -v copy="$(echo "$copied - $changed" | bc -l)" '{n += $4; t += $8}
    END {printf "index after a change: %d documents replaced in %.2f s, all read again %.2f s after the first (%.0f a second);" \
                " reading alone %.2f s (%.0f a second)\n", n, copy, wall, n / wall, t, n / t}'
stop_server
start=$(date +%s.%N)
start_server
until curl -s "${url}api/status" | grep -q '"ready":true'; do sleep 0.02; done
echo "restart with the index in the cache: ready in $(echo "$(date +%s.%N) - $start" | bc -l | awk '{printf "%.2f s", $1}'), $(grep -c 'read in' "$work/serve.log") document(s) read again"

# ---- Single requests, one at a time ------------------------------------------------------------------------------
time_of() { curl -s -o /dev/null -w '%{time_total}\n' "$1"; }
first=() cached=() thumbs=() full=()
for i in $(seq 0 4 80); do
    doc=$(printf 'f%03d/d%05d.pgl' $((i / 100)) "$i")
    first+=("$(time_of "${url}api/page?path=$doc&page=1&factor=3")")
    cached+=("$(time_of "${url}api/page?path=$doc&page=1&factor=3")")
    full+=("$(time_of "${url}api/page?path=$doc&page=2&factor=1")")
    thumbs+=("$(time_of "${url}api/thumbnail?path=$doc")")
done
ms() { awk '{printf "%.1f ms", $1 * 1000}'; }
echo "first view, 200-dpi letter page at factor 3, not cached (median of ${#first[@]}): $(printf '%s\n' "${first[@]}" | median | ms)"
echo "the same page from the cache: $(printf '%s\n' "${cached[@]}" | median | ms)"
echo "full resolution (factor 1, one bit), not cached: $(printf '%s\n' "${full[@]}" | median | ms)"
echo "thumbnail, not cached: $(printf '%s\n' "${thumbs[@]}" | median | ms)"

# ---- 200 concurrent clients -----------------------------------------------------------------------------------------
# Random pages of 1,000 letters (3,000 pages at factor 3), once from the server's cache (warmed by
# fetching each once, the same files written out for nginx) and once against nginx; then random pages
# of other documents that are not in the cache, drawn by the workers as they come.
static=$work/static
mkdir -p "$static"
letters=()
for ((i = 0; ${#letters[@]} < 1000; i++)); do
    [ $((i % 10)) -ne 0 ] && [ $((i % 4)) -eq 0 ] && letters+=("$i")
done
for i in "${letters[@]}"; do
    doc=$(printf 'f%03d/d%05d.pgl' $((i / 100)) "$i")
    for p in 1 2 3; do
        curl -s -o "$static/$(printf 'd%05d' "$i")-$p.png" "${url}api/page?path=$doc&page=$p&factor=3"
    done
done
chmod -R a+rX "$static"
cat > "$work/random.lua" << EOF
local letters = {$(IFS=,; echo "${letters[*]}")}
math.randomseed(os.time())
request = function()
  local i = letters[math.random(#letters)]
  local p = math.random(3)
  if wrk.path == "/static" then
    return wrk.format("GET", string.format("/d%05d-%d.png", i, p))
  end
  return wrk.format("GET", string.format("/api/page?path=f%03d/d%05d.pgl&page=%d&factor=3", math.floor(i / 100), i, p))
end
EOF
cat > "$work/cold.lua" << EOF
math.randomseed(os.time())
request = function()
  local i = math.random(0, $documents - 1)
  return wrk.format("GET", string.format("/api/page?path=f%03d/d%05d.pgl&page=1&factor=%d", math.floor(i / 100), i, ({2, 3, 4, 8})[math.random(4)]))
end
EOF
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" << EOF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
    access_log off;
    types { image/png png; }
    server { listen 127.0.0.1:$port; root $static; }
}
EOF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.3
probe=$(printf 'd%05d-1.png' "${letters[0]}")
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/$probe")" = 200 ] ||
    { echo "nginx does not serve $probe: $(tail -3 "$work/nginx.err")" >&2; exit 1; }
report() {  # the figures of a wrk run
    awk -v what="$1" '
        /Requests\/sec/ {rate = $2}
        /^ +50%/ {p50 = $2} /^ +99%/ {p99 = $2}
        /Non-2xx/ {bad = $NF} /Socket errors/ {sock = $0}
        END {printf "%-44s %8.0f pages/s   p50 %-8s p99 %-8s errors: %s%s\n", what, rate, p50, p99, bad == "" ? "none" : bad " non-2xx", sock == "" ? "" : " (" sock ")"}'
}
clients="-t 4 -c 200 -d $duration --latency"
wrk $clients -s "$work/random.lua" "${url}" 2>&1 | tee "$work/wrk-serve.txt" | report "pagelot serve, 3,000 pages from its cache"
echo "  memory of the server and its workers (peak resident): $(memory) MB"
wrk $clients -s "$work/random.lua" "http://127.0.0.1:$port/static" 2>&1 | tee "$work/wrk-nginx.txt" | report "nginx, the same pages as PNG files"
wrk $clients -s "$work/cold.lua" "${url}" 2>&1 | tee "$work/wrk-cold.txt" | report "pagelot serve, random pages not in its cache"
echo "  memory of the server and its workers (peak resident): $(memory) MB"
kill "$(cat "$work/nginx.pid")"
stop_server
