#!/bin/sh
# The Windows installer as a user meets it, under Wine in a prefix of its own: installed
# silently, it puts exactly the zip's files under Program Files with an uninstaller, a Start
# menu entry that starts the program, and an entry in the installed programs; installed
# again over an installed version, it replaces that version without asking; the uninstaller
# takes all of it away, files and registry alike. Wine's menu builder is off, and the
# user's home is as it was before.
#   installer.sh Quorvel-<version>-windows-x64.exe Quorvel-<version>-windows-x64.zip [earlier.exe]
# earlier.exe: an installer of an earlier version to upgrade from, with one file more,
# earlier-only.txt (scripts/setup.sh makes it with tests/wine/earlier.cmake); without it,
# the installer is installed over itself.
set -eu
installer=$(realpath "$1")
zip=$(realpath "$2")
earlier=$installer
[ $# -ge 3 ] && earlier=$(realpath "$3")
version=$(basename "$zip" | sed -n 's/^Quorvel-\(.*\)-windows-x64\.zip$/\1/p')
[ -n "$version" ] || {
    echo "installer: $zip is not named Quorvel-<version>-windows-x64.zip" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installer-XXXXXX")
WINEPREFIX=$work/prefix
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko to offer: the installer needs neither. Wine's menu builder would write
# the Start menu's entries as .desktop and .menu files into the user's own home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb=
display=
cleanup() {
    # The wine server of this prefix only (WINEPREFIX), and with it its programs.
    wineserver -k 2>/dev/null || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        rm -f "/tmp/.X${display#:}-lock" "/tmp/.X11-unix/X${display#:}"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "installer: FAILED: $*" >&2
    exit 1
}

# What Wine's desktop integration would write into the home: menu entries, menus, their
# folders and icons, file types.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
home_state() {
    for place in "$data_home/applications" "$data_home/desktop-directories" \
        "$data_home/icons" "$data_home/mime" "$config_home/menus" "$config_home/mimeapps.list" \
        "$HOME/Desktop"; do
        [ -e "$place" ] && find "$place" -printf '%p %s %T@\n'
    done | sort
}
# Every file, folder and link of the prefix's C: drive, but for the copy of the uninstaller
# it runs from %TEMP% (NSIS's way; Windows removes it at its next start).
prefix_state() {
    (cd "$WINEPREFIX" && find drive_c | grep -v '/Temp/~nsu[^/]*\.tmp\(/\|$\)' | sort)
}
# The names of every registry key; Wine writes them to these files when its server ends.
registry_keys() {
    for file in system.reg user.reg userdef.reg; do
        sed -n "s/^\[\(.*\)\] [0-9]*\$/$file: \1/p" "$WINEPREFIX/$file"
    done | sort
}
run() {
    timeout 300 wine "$@" >/dev/null 2>&1 || fail "$* ended with $?"
    timeout 300 wineserver -w
}

home_before=$work/home-before
home_state >"$home_before"
timeout 300 wineboot --init >/dev/null 2>&1
timeout 300 wineserver -w
prefix_state >"$work/prefix-before"
registry_keys >"$work/registry-before"

folder="$WINEPREFIX/drive_c/Program Files/Quorvel"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvel"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
registered() {
    wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_SZ *//p"
}

# The files of the zip, and the uninstaller beside them.
expected=$(python3 -c 'import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    if not n.endswith("/"):
        print(n.split("/", 1)[1])' "$zip" | sort)
# Its text files are Windows text: CRLF line ends, and every licence text they name is
# there (no path of a Debian system).
texts=$(python3 -c 'import re, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = {n.split("/", 1)[1] for n in archive.namelist()}
for name in sorted(names):
    if not name.endswith((".txt", ".conf")):
        continue
    text = archive.read(archive.namelist()[0].split("/")[0] + "/" + name)
    if text.replace(b"\r\n", b"").count(b"\n") or b"\r" in text.replace(b"\r\n", b""):
        print(f"{name}: line ends other than CRLF")
    if b"/usr/share/" in text:
        print(f"{name}: names a path of a Debian system")
    for named in set(re.findall(rb"licenses\\([A-Za-z0-9.+-]+\.txt)", text)):
        if "licenses/" + named.decode() not in names:
            print(f"{name}: names licenses\\{named.decode()}, which is not there")' "$zip")
[ -z "$texts" ] || fail "the zip's text files: $texts"

check_installed() {
    [ -d "$folder" ] || fail "nothing was installed in C:\\Program Files\\Quorvel"
    installed=$(cd "$folder" && find . -type f | sed 's|^\./||' | grep -vx 'Uninstall.exe' | sort)
    if [ "$expected" != "$installed" ]; then
        printf '%s\n' "$expected" >"$work/expected"
        printf '%s\n' "$installed" | diff "$work/expected" - >&2 || true
        fail "$1: the installed files are not the zip's (above: < only in the zip, > only installed)"
    fi
    [ -f "$folder/Uninstall.exe" ] || fail "$1: no Uninstall.exe"
    for file in "$folder/quorvel.exe" "$folder/Qt6Core.dll" "$folder/platforms/qwindows.dll"; do
        [ -s "$file" ] || fail "$1: $file is empty"
    done
    [ "$(registered DisplayName)" = Quorvel ] || fail "$1: Quorvel is not among the installed programs"
}

# A screen of its own for the program the Start menu entry starts.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] && kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done
display=:$(cat "$work/display")

# quorvel.exe processes of this prefix (the environment says which prefix a Wine process is in).
programs() {
    for pid in $(pgrep -f 'quorvel\.exe' || true); do
        { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
            tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q '^C:\\Program Files\\Quorvel\\quorvel\.exe'; } \
            2>/dev/null && echo "$pid"
    done
    return 0
}
# The program's settings dialog shown on that screen: a window of class quorvel.exe
# named "設定" that is mapped.
settings_shown() {
    for window in $(DISPLAY=$display xwininfo -root -tree 2>/dev/null |
        sed -n 's/^ *\(0x[0-9a-f]*\) "設定": ("quorvel\.exe" "quorvel\.exe").*/\1/p'); do
        DISPLAY=$display xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' &&
            return 0
    done
    return 1
}
# Starts the program as a user does, through its Start menu entry, and ends it again.
start_from_menu() {
    [ -f "$menu/Quorvel.lnk" ] || fail "$1: no Start menu entry Quorvel"
    DISPLAY=$display timeout 60 wine start /unix "$menu/Quorvel.lnk" >"$work/start.log" 2>&1 ||
        fail "$1: the Start menu entry did not start: $(tr -d '\r' <"$work/start.log")"
    tries=0
    until [ -n "$(programs)" ] && settings_shown; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || fail "$1: the Start menu entry started no quorvel.exe that shows its settings dialog (running: $(programs))"
        sleep 0.2
    done
    pids=$(programs)
    timeout 60 wine taskkill /f /im quorvel.exe >/dev/null 2>&1 || fail "$1: taskkill ended with $?"
    tries=0
    while [ -n "$(programs)" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || fail "$1: quorvel.exe ($pids) did not end"
        sleep 0.1
    done
    timeout 300 wineserver -w
}

# Installed, and started through the Start menu.
run "$earlier" /S
if [ "$earlier" = "$installer" ]; then
    check_installed "installed"
else
    [ -f "$folder/earlier-only.txt" ] || fail "the earlier version has no earlier-only.txt"
    [ "$(registered DisplayVersion)" != "$version" ] ||
        fail "the earlier version is the same version, $version"
fi
start_from_menu "installed"

# Installed again, over it: silently, the installed version is uninstalled and replaced.
run "$installer" /S
check_installed "upgraded"
[ ! -e "$folder/earlier-only.txt" ] || fail "upgraded: the earlier version's earlier-only.txt is left"
[ "$(registered DisplayVersion)" = "$version" ] ||
    fail "upgraded: the installed programs say version $(registered DisplayVersion), not $version"
[ "$(ls "$menu")" = "$(printf 'Quorvel.lnk\nUninstall.lnk')" ] ||
    fail "upgraded: the Start menu folder holds $(ls "$menu" | tr '\n' ' ')"
start_from_menu "upgraded"

# Uninstalled: the prefix's files and registry are as they were before.
# The uninstaller runs on from a copy of itself; it is done once the prefix is idle.
run "C:\\Program Files\\Quorvel\\Uninstall.exe" /S
prefix_state >"$work/prefix-after"
if ! cmp -s "$work/prefix-before" "$work/prefix-after"; then
    diff "$work/prefix-before" "$work/prefix-after" >&2 || true
    fail "uninstalled: files and folders of C: are not as before (above: < gone, > left)"
fi
registry_keys >"$work/registry-after"
left=$(comm -13 "$work/registry-before" "$work/registry-after")
case $left in
*'Software\Wine\WineDbg'*) fail "a program crashed under Wine (its debugger left $left)" ;;
esac
[ -z "$left" ] || fail "uninstalled: registry keys left: $left"
left=$(grep -i -n quorvel "$WINEPREFIX"/*.reg || true)
[ -z "$left" ] || fail "uninstalled: the registry still names Quorvel: $left"
home_state >"$work/home-after"
if ! cmp -s "$home_before" "$work/home-after"; then
    diff "$home_before" "$work/home-after" >&2 || true
    fail "the home's menus, menu entries or icons changed (above: < before, > after)"
fi
echo "installer: $(basename "$installer"): $(printf '%s\n' "$installed" | wc -l) files and" \
    "the uninstaller installed, a Start menu entry that starts the program, an" \
    "installed-programs entry; installed over $(basename "$earlier") without asking;" \
    "all removed again, registry included; the home untouched"
