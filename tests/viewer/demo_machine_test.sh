#!/usr/bin/env bash
# scripts/run.sh's machine (scripts/demo.sh), headless: made and installed the first time; kept by the
# next run with what the user set on it (a printer chosen, a document saved), installing nothing; a
# viewer that the build has changed installed again over the earlier one, whose settings stay;
# "fresh" starts over.
#
#   demo_machine_test.sh DISK_FOLDER SAMPLES_FOLDER OUTPUT_FOLDER
set -u
disk=$(realpath "$1") samples=$(realpath "$2") out=$(realpath -m "$3")
demo=$(dirname "$0")/../../scripts/demo.sh
fail() {
    echo "FAILED: $*"
    exit 1
}
rm -rf "$out"
mkdir -p "$out/build"
cp -r "$disk" "$out/build/disk"
cp -r "$samples" "$out/build/samples"
unset DISPLAY WAYLAND_DISPLAY PAGELOT_KEYS PAGELOT_HOST PAGELOT_CAPTURE PAGELOT_MACHINE
machine=$out/machine
cfg=$machine/C/PL/PAGELOTD.CFG

run=0
show() {  # ARGS...: runs demo.sh, which must end with 0 and write its screen
    run=$((run + 1))
    rm -f "$out/build/viewer.png"
    "$demo" "$out/build" "$machine" "$@" >"$out/run$run.out" 2>"$out/run$run.err" ||
        fail "run $run ended with $?: $(cat "$out/run$run.err")"
    [ -s "$out/build/viewer.png" ] || fail "run $run wrote no screen"
}
installed() { grep -q '^Installed into' "$out/run$run.out"; }

show
installed || fail "the first run did not install"
[ -f "$cfg" ] || fail "no configuration record after the installation"
# What Printer Setup would write: another printer (bytes 20-21 of the record), and a document of
# the user's own.
printf '\007' | dd of="$cfg" bs=1 seek=20 conv=notrunc status=none
echo mine >"$machine/C/DOCS/MINE.PGL"
settings=$(md5sum <"$cfg")

show fax
installed && fail "the second run installed again"
[ "$(md5sum <"$cfg")" = "$settings" ] || fail "the second run lost the printer chosen"
[ -f "$machine/C/DOCS/MINE.PGL" ] || fail "the second run lost the user's document"

# A build that changed the viewer: installed again, the settings kept.
printf 'x' >>"$out/build/disk/PAGELOTD.EX_"
show
installed || fail "a changed viewer was not installed"
cmp -s "$out/build/disk/PAGELOTD.EX_" "$machine/C/PL/PAGELOTD.EXE" || fail "C:\\PL holds the old viewer"
[ "$(md5sum <"$cfg")" = "$settings" ] || fail "installing again lost the printer chosen"

show fresh
installed || fail "fresh did not install"
[ -f "$machine/C/DOCS/MINE.PGL" ] && fail "fresh kept the user's document"
[ "$(md5sum <"$cfg")" = "$settings" ] && fail "fresh kept the printer chosen"
echo "the demo machine is kept between runs, and made again by fresh"
