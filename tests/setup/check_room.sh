#!/usr/bin/env bash
# A disk without room: the set-up script stops before apt-get installs anything, and the
# Debian 13 run says so before it makes its root (the test command's call leaves it out and
# goes on). Both asked with the machine's own tools stood in for: df answers with the free
# space each case names, apt-get with a fixed install of 100 MB to download and 400 MB
# unpacked, dpkg-query with every package missing; nothing is installed or built.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/bin
mkdir -p "$stubs" "$work/tmp"

cat >"$stubs/df" <<'STUB'
#!/bin/sh
echo "Filesystem 1048576-blocks Used Available Capacity Mounted on"
echo "stub 100000 0 $STUB_FREE_MB 1% /"
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
case " $* " in
*" --assume-no "*)
    echo "Need to get 100 MB of archives."
    echo "After this operation, 400 MB of additional disk space will be used."
    echo "Abort."
    exit 1 ;;
*" install "*) echo installed >>"$STUB_LOG"; exit 0 ;;
esac
exit 0
STUB
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
printf '#!/bin/sh\n[ "$1" = -E ] && shift\n[ "$1" = -n ] && shift\nexec "$@"\n' >"$stubs/sudo"
# Whatever comes after the install stops here.
printf '#!/bin/sh\necho "cmake reached" >>"$STUB_LOG"\nexit 3\n' >"$stubs/cmake"
printf '#!/bin/sh\necho "debootstrap reached" >>"$STUB_LOG"\nexit 1\n' >"$stubs/debootstrap"
chmod +x "$stubs"/*

failures=0
# run NAME FREE_MB WANT_STATUS WANT_OUTPUT WANT_LOG COMMAND...: the command with the stubs
# first on PATH; its status, a text its output holds and what the stubs were asked to do.
run() {
    local name=$1 free=$2 want_status=$3 want_text=$4 want_log=$5 status out log
    shift 5
    : >"$work/log"
    out=$(env PATH="$stubs:$PATH" STUB_FREE_MB="$free" STUB_LOG="$work/log" TMPDIR="$work/tmp" \
        QUORVEL_BUILD_DIR="$work/build" "$@" 2>&1)
    status=$?
    log=$(tr '\n' ' ' <"$work/log" | sed 's/ $//')
    if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$out" ||
        [ "$log" != "$want_log" ]; then
        echo "FAIL $name: status $status (want $want_status), stubs asked: '$log'" \
            "(want '$want_log'), output:"
        sed 's/^/    /' <<<"$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# What apt-get needs (500 MB) against what the disk has.
run "packages with no room: nothing installed, what to do said" 499 1 \
    "空きを増やしてから、もう一度実行してください" "" bash "$root/scripts/setup.sh" start
run "packages with room: installed, the build goes on" 500 3 "Installing:" \
    "installed cmake reached" bash "$root/scripts/setup.sh" start

release=$(. /etc/os-release && echo "${ID:-}:${VERSION_CODENAME:-}")
case "$release" in
debian:trixie | debian:forky | debian:sid) echo "skip the Debian 13 root's cases: this machine is $release" ;;
debian:*)
    run "Debian 13 root, no room, test command's call: left out, passes" 2799 0 \
        "Debian 13: left out: $work/tmp has 2799 MB free" "" \
        bash "$root/scripts/trixie.sh" --if-room units
    run "Debian 13 root, no room, asked for: fails, what to do said" 2799 1 \
        "TMPDIR に空きの多いフォルダーを指定してから scripts/trixie.sh units を実行" "" \
        bash "$root/scripts/trixie.sh" units
    run "Debian 13 root, every tier, no room for its packages" 13699 1 \
        "the root for 'full' takes about 13700 MB" "" bash "$root/scripts/trixie.sh" full
    if [ "$(id -u)" -eq 0 ]; then
        run "Debian 13 root with room: made" 2800 1 "debootstrap が失敗しました" \
            "debootstrap reached" bash "$root/scripts/trixie.sh" --if-room units
    else
        echo "skip the case with room: making the root needs root"
    fi
    ;;
*) echo "skip the Debian 13 root's cases: this machine is not Debian" ;;
esac
[ "$failures" -eq 0 ]
