# Sourced by the window tests: lays out a machine of its own with the viewer
# installed on drive C from the installation disk.
#
#   lay_out_viewer_machine MACHINE DISK
#
# MACHINE/machine.ini maps C: to MACHINE/C; the viewer and its files are in C:\PAGELOT with its
# configuration record (printer 1 on port 1, temporary directory C:\PAGELOT\TEMP); C:\DOCS is made
# for the documents. The window's place and size of a machine laid out there before are kept.
lay_out_viewer_machine() {
    local machine=$1 disk=$2 place=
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
    # The configuration record: version "1.0a" in 20 bytes, printer 1 and port 1 (16-bit
    # little-endian), 13 zero bytes, then the temporary directory in 256 bytes.
    {
        printf '1.0a'; head -c 16 /dev/zero
        printf '\001\000\001\000'; head -c 13 /dev/zero
        printf 'C:\\PAGELOT\\TEMP'; head -c $((256 - 15)) /dev/zero
    } >"$machine/C/PAGELOT/PAGELOTD.CFG"
}
