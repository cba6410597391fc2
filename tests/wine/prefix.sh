#!/bin/sh
# Makes the Wine prefix the Windows tests run in (WINEPREFIX, inside the build tree), once:
# a Japanese desktop whose Japanese UI fonts are the IPA Gothic the Linux build depends on
# (fonts-ipafont-gothic), for the windows and for the title bars Wine draws itself.
set -eu
: "${WINEPREFIX:?}"
stamp=$WINEPREFIX/.quorvel-fonts
[ -f "$stamp" ] && exit 0
mkdir -p "$WINEPREFIX"
wineboot --init
reg=$(mktemp "${TMPDIR:-/tmp}/quorvel-fonts-XXXXXX.reg")
trap 'rm -f "$reg"' EXIT
gothic=IPAGothic
pgothic=IPAPGothic
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    # Names a Japanese Windows program asks for, answered with IPA Gothic.
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for name in "MS UI Gothic" "Yu Gothic UI" "Meiryo UI" "Meiryo" "MS Gothic"; do
        printf '"%s"="%s"\r\n' "$name" "$gothic"
    done
    printf '"MS PGothic"="%s"\r\n\r\n' "$pgothic"
    # Fonts without Japanese glyphs (Wine's own Tahoma of its title bars and menus) borrow them.
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
    for name in "Tahoma" "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
        printf '"%s"=hex(7):%s\r\n' "$name" \
            "$(printf 'ipag.ttf,IPAGothic\0\0' | iconv -t UTF-16LE | od -An -v -tx1 |
                tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
    done
} >"$reg"
wine regedit "$reg"
wineserver -w
touch "$stamp"
