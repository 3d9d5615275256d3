#!/usr/bin/env bash
# cluster_test.sh PAGELOT SBATCH PAGES OUT
# A private Slurm cluster on this machine: munged with a key of its own, slurmctld on a bridge, three
# slurmd nodes each in a network namespace of its own, all with private configuration, state, spool
# and log folders in a temporary folder and free ports; no system service is touched. An archive of a
# few hundred documents made by pagelot pack is exported by a job array of the project's job script;
# one running task and one waiting task are cancelled, `pagelot report` says what is missing, the
# array is submitted again, and the report is then complete with no document done twice. Every PDF
# passes qpdf --check, and pages of every share are drawn by Ghostscript pixel for pixel as pagelot
# render draws them.
set -euo pipefail
pagelot=$1 sbatch_script=$2 pages=$3 out=$4
rm -rf "$out"
mkdir -p "$out"

cannot() {
    echo "the Slurm cluster test cannot run here: $*" >&2
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "it must run as root (it makes network namespaces and a bridge)"
for tool in slurmctld slurmd munged mungekey sbatch squeue scancel sinfo ip unshare qpdf gs; do
    command -v "$tool" >/dev/null || cannot "$tool is missing (scripts/deps.sh installs it)"
done

id=$$
work=$(mktemp -d /tmp/pagelot-slurm-XXXXXX)
chmod 755 "$work"
bridge=pltbr$((id % 100000))
subnet=10.251.$((id % 200 + 20))
nodes=(n1 n2 n3)
pids=()
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

teardown() {
    set +e
    export SLURM_CONF=$work/slurm.conf
    scancel --quiet -u root 2>/dev/null
    for _ in $(seq 50); do [ -z "$(squeue -h 2>/dev/null)" ] && break; sleep 0.1; done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    for i in "${!nodes[@]}"; do
        ns=plt$id-${nodes[$i]}
        for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
        ip link del "plt$id$i" 2>/dev/null
        for _ in $(seq 50); do ip link show "plt$id$i" >/dev/null 2>&1 || break; sleep 0.1; done
        ip netns del "$ns" 2>/dev/null
    done
    ip link del "$bridge" 2>/dev/null
    [ -f "$work/munge.pid" ] && kill "$(cat "$work/munge.pid")" 2>/dev/null
    cp "$work"/*.log "$out/" 2>/dev/null
    rm -rf "$work"
}
trap teardown EXIT

# munge, with a key of its own; its socket's folder must be searchable by all.
mkdir -p "$work/munge"
chmod 755 "$work/munge"
mungekey --create --keyfile="$work/munge.key" --bits=1024 >/dev/null
munged --key-file="$work/munge.key" --socket="$work/munge/socket" --pid-file="$work/munge.pid" \
    --log-file="$work/munge.log" --seed-file="$work/munge.seed"
munge -S "$work/munge/socket" -n | unmunge -S "$work/munge/socket" >/dev/null || cannot "munged does not answer"

# The network: a bridge with the controller's address, a namespace and a veth pair for each node.
ip link add name "$bridge" type bridge || cannot "no bridge can be made"
ip addr add "$subnet.1/24" dev "$bridge"
ip link set "$bridge" up
for i in "${!nodes[@]}"; do
    ns=plt$id-${nodes[$i]}
    ip netns add "$ns" || cannot "no network namespace can be made"
    ip link add "plt$id$i" type veth peer name "plp$id$i"
    ip link set "plp$id$i" netns "$ns"
    ip link set "plt$id$i" master "$bridge" up
    ip -n "$ns" addr add "$subnet.1$((i + 1))/24" dev "plp$id$i"
    ip -n "$ns" link set "plp$id$i" up
    ip -n "$ns" link set lo up
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'; }
ctl_port=$(free_port)
node_port=$(free_port)
mkdir -p "$work/state" "$work/spool"
for n in "${nodes[@]}"; do mkdir -p "$work/spool/$n"; done
cat >"$work/slurm.conf" <<CONF
ClusterName=pagelot
SlurmctldHost=localhost($subnet.1)
SlurmUser=root
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerParameters=batch_sched_delay=0
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
NodeName=n1 NodeAddr=$subnet.11 CPUs=4 State=UNKNOWN
NodeName=n2 NodeAddr=$subnet.12 CPUs=4 State=UNKNOWN
NodeName=n3 NodeAddr=$subnet.13 CPUs=4 State=UNKNOWN
PartitionName=batch Nodes=n1,n2,n3 Default=YES MaxTime=INFINITE State=UP
CONF
echo "CgroupPlugin=cgroup/v1" >"$work/cgroup.conf"
export SLURM_CONF=$work/slurm.conf

setsid slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
for i in "${!nodes[@]}"; do
    n=${nodes[$i]}
    setsid ip netns exec "plt$id-$n" unshare --uts sh -c "hostname $n; exec slurmd -D -f '$SLURM_CONF' -N $n" \
        >"$work/slurmd-$n.out" 2>&1 &
    pids+=($!)
done
for _ in $(seq 300); do
    [ "$(sinfo -h -o '%T %D' 2>/dev/null | awk '$1 == "idle" { n += $2 } END { print n + 0 }')" -eq 3 ] && break
    sleep 0.1
done
[ "$(sinfo -h -o '%T %D' | awk '$1 == "idle" { n += $2 } END { print n + 0 }')" -eq 3 ] ||
    { sinfo >&2; tail -5 "$work"/slurm*.log >&2; fail "the three nodes are not idle"; exit 1; }

# The archive: 300 documents of one to four pages of the sample pages, on the file system all nodes
# share (this machine's).
archive=$work/archive
mkdir -p "$archive"
mapfile -t sample_pages < <(ls "$pages"/{letter-1,letter-2,letter-3,fax-1,landscape-1,picture-1}.pbm)
for i in $(seq 1 300); do
    args=()
    for p in $(seq 0 $((i % 4))); do args+=("${sample_pages[$(((i + p) % ${#sample_pages[@]}))]}"); done
    "$pagelot" pack "$archive/doc-$(printf %03d "$i").pgl" "${args[@]}" >/dev/null
done

# The array: twelve shares, two CPUs each (six at once on the three nodes); one share cancelled as it
# runs, one before it has started.
results=$work/out
submit() {
    sbatch --parsable --array=0-11 --cpus-per-task=2 --chdir="$work" --output="$work/task-%A_%a.out" \
        --export=ALL,PAGELOT="$pagelot" "$sbatch_script" "$archive" "$results" export --notes none
}
job=$(submit)
cancelled=""
for _ in $(seq 200); do
    running=$(squeue -h -j "$job" -t running -o '%i' | head -1)
    if [ -n "$running" ]; then
        scancel "$running"
        cancelled=$running
        break
    fi
    sleep 0.05
done
pending=$(squeue -h -j "$job" -t pending -r -o '%i' | tail -1)
[ -n "$pending" ] && scancel "$pending"
echo "cancelled: running ${cancelled:-none}, waiting ${pending:-none}" | tee "$out/cancelled.txt"
for _ in $(seq 600); do [ -z "$(squeue -h -j "$job")" ] && break; sleep 0.1; done
[ -z "$(squeue -h -j "$job")" ] || fail "the array did not end"
if "$pagelot" report "$results" >"$out/report-1.txt"; then
    [ -n "$pending" ] && fail "the report is complete although a share was cancelled: $(cat "$out/report-1.txt")"
fi
cat "$out/report-1.txt"
grep -q "missing: 0 documents" "$out/report-1.txt" && [ -n "$pending" ] &&
    fail "a cancelled share is not missing in the report"

# Submitted again: the rest is done, nothing twice.
job=$(submit)
for _ in $(seq 600); do [ -z "$(squeue -h -j "$job")" ] && break; sleep 0.1; done
"$pagelot" report "$results" >"$out/report-2.txt" || fail "the report after the second array: $(cat "$out/report-2.txt")"
cat "$out/report-2.txt"
grep -q "done:    300 documents" "$out/report-2.txt" || fail "not all 300 documents are done"
twice=$(cat "$results"/pagelot-share-*.jsonl | grep '"status":"done"' |
    sed 's/.*"document":"\([^"]*\)".*/\1/' | sort | uniq -d)
[ -z "$twice" ] || fail "documents done twice: $(echo "$twice" | head -5 | tr '\n' ' ')"
nodes_used=$(cat "$results"/pagelot-share-*.jsonl | grep -o '"host":"[^"]*"' | sort -u | wc -l)
[ "$nodes_used" -ge 2 ] || fail "the shares ran on $nodes_used node(s) only"

# Every output: a sound PDF; and in each share's first document every page is Ghostscript's picture of
# pagelot render's.
count=$(ls "$results"/*.pdf | wc -l)
[ "$count" -eq 300 ] || fail "$count PDFs, not 300"
for pdf in "$results"/*.pdf; do
    qpdf --check "$pdf" >/dev/null 2>&1 || fail "qpdf --check $pdf"
done
ls "$results"/*.part* 2>/dev/null && fail "partial files are left"
# The pixels of two raw PBMs (their headers may differ in comments).
same_pixels() {
    python3 - "$1" "$2" <<'PY'
import sys
def read(path):
    data = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 3:
        while data[i:i + 1].isspace(): i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n": i += 1
            continue
        j = i
        while not data[j:j + 1].isspace(): j += 1
        fields.append(data[i:j]); i = j
    return fields, data[i + 1:]
sys.exit(0 if read(sys.argv[1]) == read(sys.argv[2]) else 1)
PY
}
checked=0
for report in "$results"/pagelot-share-*.jsonl; do
    doc=$(grep -m1 '"status":"done"' "$report" | sed 's/.*"document":"\([^"]*\)".*/\1/') || continue
    [ -n "$doc" ] || continue
    stem=${doc%.pgl}
    n=$("$pagelot" info "$archive/$doc" | sed -n '1s/.* \([0-9]*\) page(s).*/\1/p')
    for page in $(seq 1 "${n:-1}"); do
        "$pagelot" render "$archive/$doc" --page "$page" --factor 1 --out "$work/r.pbm" >/dev/null
        gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r200 -dFirstPage="$page" -dLastPage="$page" \
            -sOutputFile="$work/g.pbm" "$results/$stem.pdf"
        same_pixels "$work/r.pbm" "$work/g.pbm" || fail "$stem.pdf page $page differs from pagelot render"
        checked=$((checked + 1))
    done
done
echo "pages compared with pagelot render: $checked"
[ "$checked" -ge 10 ] || fail "only $checked pages compared"

# Two runs given the same share by mistake, at once: both complete, the outputs are sound.
"$pagelot" export "$archive" --out-dir "$work/twice" --format pdf --shard 3/12 --jobs 2 >/dev/null 2>&1 &
first=$!
"$pagelot" export "$archive" --out-dir "$work/twice" --format pdf --shard 3/12 --jobs 2 >/dev/null 2>&1 ||
    fail "the second of two runs of one share"
wait "$first" || fail "the first of two runs of one share"
for pdf in "$work"/twice/*.pdf; do qpdf --check "$pdf" >/dev/null 2>&1 || fail "qpdf --check $pdf (one share twice)"; done

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"
