#!/usr/bin/env bash
# package_test.sh BUILD SOURCE OUT: makes the Debian package of BUILD and checks it as a user would.
set -euo pipefail
build=$1 source=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
# A folder whose name is a DOS name of its own: a long name would be reached by an alias numbered
# among the names of a busy /tmp, which other tests change while this one runs.
work=$(mktemp -d /tmp/pkgXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The package, made as scripts/package.sh makes it.
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$(ls "$work"/cpack/pagelot_*.deb)
cp "$deb" "$out/"
dpkg-deb --info "$deb" >"$out/control.txt"
grep -Eq '^ Depends:.*libc6.*libqpdf.*libsdl2' "$out/control.txt" &&
    pass "dependencies worked out by dpkg-shlibdeps" || fail "Depends misses the libraries: $(grep Depends "$out/control.txt")"

# lintian: no error and no warning. The one tag that stays (README, "Installing"): the changelog
# closes no Debian bug, since the package is not uploaded to Debian.
lintian --allow-root --no-tag-display-limit --suppress-tags initial-upload-closes-no-bugs "$deb" \
    >"$out/lintian.txt" 2>&1 || true
if grep -E '^(E|W): ' "$out/lintian.txt"; then fail "lintian reports errors or warnings"; else pass "lintian"; fi

# Unpacked into a scratch folder and run from there, never reaching into the build or source tree.
root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
export PAGELOT_MACHINE=$work/machine PAGELOT_HOST=headless
unset PAGELOT_KEYS PAGELOT_CAPTURE DISPLAY
sample=$usr/share/pagelot/samples/letter.pgl
traced() {  # traced NAME COMMAND...: runs COMMAND under strace, fails when it opens a build file
    local name=$1
    shift
    if ! strace -f -qq -e trace=open,openat,stat,newfstatat,access -o "$work/$name.trace" "$@" \
            >"$out/$name.out" 2>&1; then
        fail "$name: $* ended with $?: $(tail -3 "$out/$name.out")"
        return
    fi
    if grep -E "\"($build|$source)[/\"]" "$work/$name.trace" | grep -v ENOENT >"$out/$name.leaks"; then
        fail "$name reached into the build or source tree: $(head -3 "$out/$name.leaks")"
    elif grep -E "\"($build|$source)[/\"]" "$work/$name.trace" >"$out/$name.leaks"; then
        fail "$name looked for files in the build or source tree: $(head -3 "$out/$name.leaks")"
    else
        pass "$name"
    fi
}
traced help "$usr/bin/pagelot" --help
traced render "$usr/bin/pagelot" render "$sample" --page 2 --notes full --out "$work/letter-2.png"
cp "$work/letter-2.png" "$out/" 2>/dev/null || true
traced view "$usr/bin/pagelot" view "$sample"
traced text "$usr/bin/pagelot" text "$usr/share/pagelot/samples/fax.pgl" --cache "$work/cache"
grep -q "TELEFAX" "$out/text.out" || fail "the unpacked pagelot text read no text: $(head -3 "$out/text.out")"
traced pdf "$usr/bin/pagelot" export "$sample" --out "$work/letter.pdf"
[ -s "$work/letter.pdf" ] || fail "the unpacked pagelot wrote no PDF: $(head -3 "$out/pdf.out")"
[ -f "$PAGELOT_MACHINE/C/PL/PAGELOTD.EXE" ] || fail "pagelot view did not install the viewer from the package's disk"
grep -q "Screen written to" "$out/view.out" || fail "headless pagelot view wrote no screen: $(cat "$out/view.out")"
cp "$PAGELOT_MACHINE/view.png" "$out/view.png" 2>/dev/null || true

# Manual pages: one for pagelot and one for each command it lists, readable by man without warnings.
for command in "" $("$usr/bin/pagelot" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p'); do
    name=pagelot${command:+-$command}
    page=$usr/share/man/man1/$name.1.gz
    if [ ! -f "$page" ]; then fail "no manual page $name(1)"; continue; fi
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$name(1): $warnings"
    MANPATH=$usr/share/man man -w "$name" >/dev/null 2>&1 || fail "man does not find $name"
    zcat "$page" | grep -q "^$name \\\\- " || fail "$name(1) has no NAME line for $name"
done
pass "manual pages"

# The desktop: the entry, the document type by name and by signature, the thumbnailer.
desktop-file-validate "$usr/share/applications/pagelot.desktop" >"$out/desktop.txt" 2>&1 &&
    pass "desktop-file-validate" || fail "desktop-file-validate: $(cat "$out/desktop.txt")"
data=$work/xdg
mkdir -p "$data/mime/packages"
cp "$usr/share/mime/packages/pagelot.xml" "$data/mime/packages/"
update-mime-database "$data/mime" 2>"$out/mime.txt" || fail "update-mime-database: $(cat "$out/mime.txt")"
cp "$sample" "$work/Letter.pgl"
cp "$sample" "$work/letter-without-extension"
printf 'Qd but not a document\n' >"$work/notes.txt"
while read -r file expected; do
    got=$(XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$data XDG_CURRENT_DESKTOP= xdg-mime query filetype "$work/$file")
    [ "$got" = "$expected" ] || fail "xdg-mime query filetype $file: $got, not $expected"
done <<'TABLE'
Letter.pgl application/x-kdx
letter-without-extension application/x-kdx
notes.txt text/plain
TABLE
pass "document type"
# The thumbnailer's command as a file manager runs it: %i the file, %o a PNG to write, %s the size.
exec_line=$(sed -n 's/^Exec=//p' "$usr/share/thumbnailers/pagelot.thumbnailer")
for size in 128 256; do
    thumb=$out/thumbnail-$size.png
    command=${exec_line//%i/$work/letter-without-extension}
    command=${command//%o/$thumb}
    command=${command//%s/$size}
    # shellcheck disable=SC2086 # the Exec line is split into words as a file manager does
    PATH=$usr/bin:$PATH $command >/dev/null 2>"$out/thumbnail-$size.txt" ||
        { fail "thumbnailer at $size: $(cat "$out/thumbnail-$size.txt")"; continue; }
    read -r w h < <(file -b "$thumb" | sed -n 's/.* \([0-9]\+\) x \([0-9]\+\),.*/\1 \2/p')
    if [ -z "${w:-}" ] || [ "$w" -gt "$size" ] || [ "$h" -gt "$size" ] || [ "$h" -lt $((size / 4)) ]; then
        fail "thumbnail at $size is ${w:-?} x ${h:-?}"
    fi
done
pass "thumbnailer"

# Bash completion: commands, options, printer types and documents by their extension.
complete_words() {  # complete_words WORD...: what completion offers for the last word
    (cd "$work" && bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _pagelot; printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/pagelot" "$@")
}
export PATH=$usr/bin:$PATH
while IFS='|' read -r line expected; do
    read -ra words <<<"$line"
    [ "${line: -1}" = " " ] && words+=("")
    got=$(complete_words "${words[@]}" | sort | tr '\n' ' ')
    [[ " $got" == *" $expected "* ]] || fail "completion of '$line' offers '$got', not '$expected'"
done <<'TABLE'
pagelot ex|export
pagelot render --fa|--factor
pagelot print letter.pgl --printer las|laser3
pagelot print letter.pgl --printer ep|epson24
pagelot info Let|Letter.pgl
pagelot render x.pgl --notes c|collapsed
TABLE
pass "bash completion"

# Installed for real with apt, used and removed without a trace: only where the test may change the
# machine (as root under CI).
if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >"$out/apt-install.txt" 2>&1 ||
        fail "apt install: $(tail -5 "$out/apt-install.txt")"
    dpkg -L pagelot >"$out/dpkg-L.txt"
    /usr/bin/pagelot render /usr/share/pagelot/samples/fax.pgl --out "$work/fax.png" >/dev/null ||
        fail "the installed pagelot does not render"
    man -w pagelot-export >/dev/null 2>&1 || fail "man pagelot-export after apt install"
    [ "$(xdg-mime query filetype "$work/letter-without-extension")" = application/x-kdx ] ||
        fail "the installed mime database does not know a KDX document by its signature"
    apt-get -o DPkg::Lock::Timeout=600 remove -y -qq pagelot >"$out/apt-remove.txt" 2>&1 ||
        fail "apt remove: $(tail -5 "$out/apt-remove.txt")"
    while read -r path; do
        [ -f "$path" ] && fail "left behind after apt remove: $path"
    done <"$out/dpkg-L.txt"
    dpkg-query -W -f='${Status}' pagelot 2>/dev/null | grep -q installed &&
        fail "dpkg still lists pagelot: $(dpkg-query -W -f='${Status}' pagelot)"
    [ -d /usr/lib/pagelot ] && fail "/usr/lib/pagelot left behind"
    pass "apt install, use and remove"
else
    echo "apt install and remove not tried: they change the machine (run as root with CI=true)"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
