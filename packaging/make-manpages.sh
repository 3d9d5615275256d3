#!/usr/bin/env bash
# Makes the manual pages from pagelot's own help texts: pagelot(1) and pagelot-COMMAND(1) for every
# command that `pagelot --help` lists, compressed as Debian keeps them.
#   make-manpages.sh PAGELOT VERSION OUTDIR
set -euo pipefail
pagelot=$1 version=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
commands=$("$pagelot" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\) \+\(.*\)/\1/p')

page() {  # page NAME SUMMARY COMMAND...
    local name=$1 summary=$2
    shift 2
    help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
        --source="Pagelot $version" --manual="Pagelot" --name="$summary" \
        --output="$out/$name.1" "$*"
    # The page is named for its file, so that man and whatis find "pagelot-export".
    local upper=${name^^}
    sed -i -e "s/^\.TH [^ ]*/.TH $upper/" \
        -e "/^\.SH NAME/{n;s/^.* \\\\- /$name \\\\- /}" "$out/$name.1"
    gzip -n -9 -f "$out/$name.1"
}

page pagelot "make, inspect, print and view KDX scanned documents" "$pagelot"
for command in $commands; do
    summary=$("$pagelot" --help | sed -n "s/^  $command \+\(.*\)/\1/p")
    page "pagelot-$command" "$summary" "$pagelot" "$command"
done
