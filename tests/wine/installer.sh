#!/bin/sh
# The Windows installer as a user meets it, under Wine in a prefix of its own: installed
# silently, it puts exactly the zip's files under Program Files with an uninstaller, a Start
# menu entry and an entry in the installed programs; the uninstaller takes all of it away.
#   installer.sh Quorvel-<version>-windows-x64.exe Quorvel-<version>-windows-x64.zip
set -eu
installer=$(realpath "$1")
zip=$(realpath "$2")
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installer-XXXXXX")
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko to offer: the installer needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

fail() {
    echo "installer: FAILED: $*" >&2
    exit 1
}

timeout 300 wineboot --init >/dev/null 2>&1
timeout 300 wineserver -w
folder="$WINEPREFIX/drive_c/Program Files/Quorvel"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvel"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'

timeout 300 wine "$installer" /S >/dev/null 2>&1 || fail "the installer ended with $?"
timeout 300 wineserver -w
[ -d "$folder" ] || fail "nothing was installed in C:\\Program Files\\Quorvel"

# The files of the zip, and the uninstaller beside them.
expected=$(python3 -c 'import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    if not n.endswith("/"):
        print(n.split("/", 1)[1])' "$zip" | sort)
installed=$(cd "$folder" && find . -type f | sed 's|^\./||' | grep -vx 'Uninstall.exe' | sort)
if [ "$expected" != "$installed" ]; then
    printf '%s\n' "$expected" >"$WINEPREFIX/expected"
    printf '%s\n' "$installed" | diff "$WINEPREFIX/expected" - >&2 || true
    fail "the installed files are not the zip's (above: < only in the zip, > only installed)"
fi
[ -f "$folder/Uninstall.exe" ] || fail "no Uninstall.exe"
for file in "$folder/quorvel.exe" "$folder/Qt6Core.dll" "$folder/platforms/qwindows.dll"; do
    [ -s "$file" ] || fail "$file is empty"
done
ls "$menu"/*.lnk 2>/dev/null | grep -q 'Quorvel.lnk' || fail "no Start menu entry Quorvel"
wine reg query "$key" /v DisplayName 2>/dev/null | grep -q Quorvel ||
    fail "Quorvel is not among the installed programs"

timeout 300 wine "C:\\Program Files\\Quorvel\\Uninstall.exe" /S >/dev/null 2>&1 ||
    fail "the uninstaller ended with $?"
# The uninstaller runs on from a copy of itself; it is done once the prefix is idle.
timeout 300 wineserver -w
[ ! -e "$folder/quorvel.exe" ] || fail "the uninstaller left quorvel.exe"
[ -z "$(find "$folder" -type f 2>/dev/null)" ] || fail "the uninstaller left files: $(find "$folder" -type f)"
[ ! -e "$menu/Quorvel.lnk" ] || fail "the uninstaller left the Start menu entry"
if wine reg query "$key" >/dev/null 2>&1; then
    fail "Quorvel is still among the installed programs"
fi
echo "installer: $(basename "$installer"): $(printf '%s\n' "$installed" | wc -l) files and" \
    "the uninstaller installed, a Start menu entry, an installed-programs entry; all removed again"
