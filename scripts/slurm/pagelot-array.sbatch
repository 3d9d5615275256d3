#!/bin/bash
# A Slurm job array that converts, or recognises the text of, an archive of KDX documents: each task
# does one share of the documents (pagelot's --shard takes it from SLURM_ARRAY_TASK_ID and
# SLURM_ARRAY_TASK_COUNT) with as many jobs as the task has CPUs.
#
#   sbatch --array=0-99 scripts/slurm/pagelot-array.sbatch ARCHIVE OUTDIR [export|text] [OPTIONS...]
#
# ARCHIVE is the folder of the documents and OUTDIR the folder of the outputs and of the shares'
# reports, both on a file system every node shares. export makes PDFs (--format pdf unless OPTIONS
# say otherwise), text the text files (--format txt unless OPTIONS say otherwise) and a text index of
# each share's own (--cache, default OUTDIR/.cache/share-I-of-N: SQLite's write-ahead log needs the
# shared memory of one machine, so no two tasks write one index over the network). A task that is cancelled or fails leaves what it finished; submit
# the same array again to finish the rest, and `pagelot report OUTDIR` to see where it stands.
#SBATCH --job-name=pagelot
#SBATCH --cpus-per-task=4
#SBATCH --output=pagelot-%A_%a.out
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-N $0 ARCHIVE OUTDIR [export|text] [OPTIONS...]" >&2
    exit 2
fi
archive=$1 out=$2 command=${3:-export}
shift $(( $# >= 3 ? 3 : 2 ))
pagelot=${PAGELOT:-pagelot}
jobs=${SLURM_CPUS_PER_TASK:-1}
mkdir -p "$out"
case $command in
    export)
        format=(--format pdf)
        [[ " $* " == *" --format "* ]] && format=()
        exec "$pagelot" export "$archive" --out-dir "$out" "${format[@]}" --jobs "$jobs" --shard "$@" ;;
    text)
        cache=(--cache "$out/.cache/share-$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))-of-${SLURM_ARRAY_TASK_COUNT:-1}")
        [[ " $* " == *" --cache "* ]] && cache=()
        exec "$pagelot" text "$archive" --out-dir "$out" "${cache[@]}" --jobs "$jobs" --shard "$@" ;;
    *)
        echo "$0: the command is export or text, not $command" >&2
        exit 2 ;;
esac
