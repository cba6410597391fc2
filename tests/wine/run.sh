#!/bin/sh
# CTest's emulator in a Windows build: runs one test program under Wine.
# Qt Test writes nothing to the terminal under Wine (the program has no console of its
# own), so the results go to a file that is shown afterwards. Wine hands the program no
# QT_* variable from the environment, so QT_QPA_PLATFORM is set again inside Wine.
set -eu
exe=$1
shift
WINEPATH=
old_ifs=$IFS
IFS=:
for dir in ${QUORVEL_WINE_DLLS:-}; do
    WINEPATH="${WINEPATH:+$WINEPATH;}Z:$dir"
done
IFS=$old_ifs
export WINEPATH
out=$(mktemp "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
trap 'rm -f "$out"' EXIT
status=0
if [ -n "${QT_QPA_PLATFORM:-}" ]; then
    # Set inside Wine, where the program can see it.
    # The program's Windows name through Z:, the prefix's drive for /, written here: winepath
    # is a Wine program itself, and one started while many tests start Wine at once printed
    # Wine's "could not be started" message in place of the name.
    case $exe in
    /*) ;;
    *) exe=$PWD/$exe ;;
    esac
    windows_exe="Z:$(printf '%s' "$exe" | tr / '\\')"
    wine cmd /c "set QT_QPA_PLATFORM=$QT_QPA_PLATFORM&& $windows_exe $* -o $out,txt" ||
        status=$?
else
    wine "$exe" "$@" -o "$out,txt" || status=$?
fi
cat "$out"
exit "$status"
