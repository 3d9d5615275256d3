# Sourced by the window tests: lays out a machine of its own with the viewer
# installed on drive C from the installation disk.
#
#   lay_out_viewer_machine MACHINE DISK WRITE_CONFIG
#
# MACHINE/machine.ini maps C: to MACHINE/C; the viewer and its files are in C:\PAGELOT with its
# configuration record (printer 1 on port 1, temporary directory C:\PAGELOT\TEMP, written by the
# build's WRITE_CONFIG with the system's own encoder); C:\DOCS is made
# for the documents. The window's place and size of a machine laid out there before are kept.
lay_out_viewer_machine() {
    local machine=$1 disk=$2 write_config=$3 place=
    [ -f "$machine/window.ini" ] && place=$(cat "$machine/window.ini")
    rm -rf "$machine"
    mkdir -p "$machine/C/PAGELOT/TEMP" "$machine/C/DOCS"
    [ -n "$place" ] && printf '%s\n' "$place" >"$machine/window.ini"
    cat >"$machine/machine.ini" <<INI
[machine]
dos = 6.22
boot = C
video = VGA
files = 20
[drives]
C = $machine/C
INI
    cp "$disk/PAGELOTD.EX_" "$machine/C/PAGELOT/PAGELOTD.EXE"
    cp "$disk/PAGELOTD.LBR" "$disk/PAGELOTD.MSG" "$machine/C/PAGELOT/"
    "$write_config" "$machine/C/PAGELOT/PAGELOTD.CFG" 1 1 'C:\PAGELOT\TEMP'
}
