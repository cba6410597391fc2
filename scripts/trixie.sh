#!/usr/bin/env bash
# The tree on Debian 13 ("trixie") beside this machine's own Debian: a throwaway root made
# with debootstrap from the Debian archive this machine installs from (Debian's packages
# only), this clone's commit cloned into it, and the test command's tiers run there. Nothing
# is kept from one run to the next: the root, its mounts and whatever still runs in it go
# when the run ends, also when it fails.
#   scripts/trixie.sh          the form this machine's cores allow, said at the start
#   scripts/trixie.sh full     scripts/setup.sh test in the root: every tier
#   scripts/trixie.sh wide     units, the Windows build and its tests, and the end-to-end
#                              groups kde, gnome, xfce and windows
#   scripts/trixie.sh desktops units, then the end-to-end groups kde, gnome and xfce
#   scripts/trixie.sh units    the strict build, the core and widgets tiers, the package check
#   scripts/trixie.sh e2e GROUP...
#                              the end-to-end groups named, alone (scripts/setup.sh e2e GROUP...)
#   scripts/trixie.sh --if-room FORM
#                              the same, but a disk without room for the root leaves the run
#                              out, says so and counts as passed (the test command's way)
# QUORVEL_TRIXIE_CORES=N chooses the bounded form as for a machine of N cores.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=${QUORVEL_TRIXIE_CORES:-$(nproc)}
args=("$@")
if_room=false
if [ "${1:-}" = --if-room ]; then
    if_room=true
    shift
fi
form=${1:-bounded}
suite=trixie

# What each form runs in the root. The bounded one is what a newer Debian and Qt can break,
# as much of it as fits beside the Debian 12 run in CI's time: on a small machine the Debian
# 12 run alone takes most of it, Qt for Windows the larger part.
if [ "$form" = bounded ]; then
    if [ "$cores" -ge 12 ]; then
        form=wide
    elif [ "$cores" -ge 6 ]; then
        form=desktops
    else
        form=units
    fi
    bounded=" (chosen for $cores cores; scripts/trixie.sh full runs every tier)"
else
    bounded=
fi
case "$form" in
full) steps=("scripts/setup.sh test") ;;
wide) steps=("scripts/setup.sh units" "scripts/setup.sh windows" "scripts/setup.sh e2e kde gnome xfce windows") ;;
desktops) steps=("scripts/setup.sh units" "scripts/setup.sh e2e kde gnome xfce") ;;
units) steps=("scripts/setup.sh units") ;;
e2e)
    if [ $# -lt 2 ]; then
        echo "usage: $0 e2e GROUP..." >&2
        exit 2
    fi
    steps=("scripts/setup.sh e2e ${*:2}")
    ;;
*)
    echo "usage: $0 [--if-room] [full|wide|desktops|units|e2e GROUP...]" >&2
    exit 2
    ;;
esac

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$(. /etc/os-release && echo "${ID:-}")" != debian ]; then
    echo "Debian 13: skipped: the root is made from this machine's Debian archive, and this" \
        "machine is not Debian."
    exit 0
fi
if [ "$codename" = "$suite" ]; then
    echo "Debian 13: this machine is Debian 13 itself; no root of its own is made."
    exit 0
fi

# The room the root takes at its fullest, measured on a fresh root (its packages while they
# unpack, the builds, for the Windows build Qt for Windows), with about half a gigabyte to
# spare: the units form 2.2 GB, the full run 13.2 GB, which the other forms stay below. A disk
# without it would stop the run halfway with "No space left on device".
case "$form" in
units) need_mb=2800 ;;
*) need_mb=13700 ;;
esac
tmp=${TMPDIR:-/var/tmp}
free_mb=$(df -Pm "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free_mb" -lt "$need_mb" ]; then
    echo "Debian 13: $($if_room && echo 'left out' || echo 'not run'): $tmp has $free_mb MB" \
        "free, and the root for '$form' takes about $need_mb MB."
    echo "Debian 13: ディスクの空きが足りません（$tmp の空き ${free_mb} MB、必要な空き 約" \
        "${need_mb} MB）。空きを増やすか、TMPDIR に空きの多いフォルダーを指定してから" \
        "scripts/trixie.sh $* を実行してください。" >&2
    $if_room && exit 0
    exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        exec sudo -E bash "$0" "${args[@]}"
    fi
    echo "Debian 13: skipped: the root needs root (or sudo without a password)."
    exit 0
fi

# The archive this machine installs its Debian from, and its security archive: the URIs of
# its own apt sources for the machine's release and for its security suite.
archive_uri() {
    local want=$1 f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v want="$want" '
            BEGIN { RS = ""; FS = "\n" }
            /(^|\n)Types:[^\n]*deb([[:space:]]|$)/ {
                uris = ""; hit = 0
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[[:space:]]*/, "", uris) }
                    if ($i ~ /^Suites:/ && (" " substr($i, 8) " ") ~ ("[[:space:]]" want "[[:space:]]")) hit = 1
                }
                if (hit && uris != "") { split(uris, u, /[[:space:]]+/); print u[1] }
            }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -E 's/\[[^]]*\]//' /etc/apt/sources.list |
            awk -v want="$want" '$1 == "deb" && $3 == want { print $2 }'
    fi
}
mirror=$(archive_uri "$codename" | head -n 1)
security=$(archive_uri "$codename-security" | head -n 1)
if [ -z "$mirror" ]; then
    echo "Debian 13: apt の取得元に Debian（$codename）のアーカイブが見つかりません。" \
        "/etc/apt/sources.list を確かめてください。" >&2
    exit 1
fi

if ! command -v debootstrap >/dev/null; then
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        -o APT::Keep-Downloaded-Packages=false install -y -qq debootstrap
fi

started=$SECONDS
elapsed() { echo "$((SECONDS - started)) s"; }

base=$(mktemp -d "$tmp/quorvel-trixie.XXXXXX")
# Others than root reach the tree inside (the input group's user runs the program from it).
chmod 755 "$base"
chroot_dir=$base/root
mounted=()

# Ends what still runs inside the root (by its process id), then takes away the network
# namespaces made inside it, the mounts in reverse order, and the root itself.
cleanup() {
    local status=$? pid pids round ns
    trap - EXIT INT TERM
    for round in 1 2 3 4 5 6 7 8 9 10; do
        pids=()
        for pid in /proc/[0-9]*; do
            pid=${pid#/proc/}
            [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$chroot_dir" ] && pids+=("$pid")
        done
        [ ${#pids[@]} -eq 0 ] && break
        if [ "$round" -eq 1 ]; then
            echo "Debian 13: ending what still runs in the root: ${pids[*]}"
        fi
        if [ "$round" -lt 5 ]; then kill -TERM "${pids[@]}" 2>/dev/null || true
        else kill -KILL "${pids[@]}" 2>/dev/null || true; fi
        sleep 1
    done
    if [ -d "$chroot_dir/run/netns" ]; then
        for ns in "$chroot_dir"/run/netns/*; do
            [ -e "$ns" ] || continue
            umount "$ns" 2>/dev/null || umount -l "$ns" 2>/dev/null || true
        done
    fi
    local m i
    # Every mount under the root, deepest first, then the ones this script made.
    mapfile -t m < <(findmnt -rn -o TARGET | awk -v r="$chroot_dir" 'index($0, r) == 1' | sort -r)
    for i in "${m[@]}"; do
        [ "$i" = "$chroot_dir" ] && continue
        umount "$i" 2>/dev/null || umount -l "$i" 2>/dev/null || true
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    if findmnt -rn -o TARGET | awk -v r="$base" 'index($0, r) == 1' | grep -q .; then
        echo "Debian 13: mounts are left under $base; it is not removed." >&2
        [ "$status" -eq 0 ] && status=1
    else
        rm -rf --one-file-system "$base"
    fi
    echo "Debian 13: root removed after $(elapsed)"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "Debian 13: $form$bounded: ${steps[*]}"
echo "Debian 13: debootstrap --variant=minbase $suite from $mirror"
if ! debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$base/debootstrap.log" 2>&1; then
    tail -n 20 "$base/debootstrap.log"
    echo "Debian 13: debootstrap が失敗しました。ネットワークと apt の取得元を確かめてください。" >&2
    exit 1
fi
{
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$suite" "$suite"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    if [ -n "$security" ]; then
        printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$suite"
        printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    fi
} >"$chroot_dir/etc/apt/sources.list.d/debian.sources"
rm -f "$chroot_dir/etc/apt/sources.list"
# What a booted machine's tmpfiles make at start: the X and ICE socket folders (Xwayland
# refuses to start when it cannot write its own).
install -d -m 1777 "$chroot_dir/tmp/.X11-unix" "$chroot_dir/tmp/.ICE-unix"
# A root that is thrown away needs no sync after every file dpkg writes (minutes of a run),
# and no manuals; the licences stay (the Windows zip carries those of what it ships).
echo force-unsafe-io >"$chroot_dir/etc/dpkg/dpkg.cfg.d/quorvel-unsafe-io"
printf '%s\n' 'path-exclude=/usr/share/doc/*' 'path-include=/usr/share/doc/*/copyright' \
    'path-exclude=/usr/share/man/*' 'path-exclude=/usr/share/info/*' \
    >"$chroot_dir/etc/dpkg/dpkg.cfg.d/quorvel-no-manuals"
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
echo "Debian 13: root made in $(elapsed)"

# A mount point of its own (ip netns inside makes its mounts slave to it), and the kernel's
# file systems.
mount --bind "$chroot_dir" "$chroot_dir" && mounted+=("$chroot_dir")
mount -t proc proc "$chroot_dir/proc" && mounted+=("$chroot_dir/proc")
mount --rbind /sys "$chroot_dir/sys" && mounted+=("$chroot_dir/sys")
mount --make-rslave "$chroot_dir/sys"
mount --rbind /dev "$chroot_dir/dev" && mounted+=("$chroot_dir/dev")
mount --make-rslave "$chroot_dir/dev"

# The commit this clone stands at, as a fresh clone sees it.
mkdir -p "$chroot_dir/src"
git clone -q --no-hardlinks "$root" "$chroot_dir/src/quorvel"
echo "Debian 13: $(git -C "$chroot_dir/src/quorvel" log -1 --format='%h %s')"

# Each step's whole output lands in the host's build tree (the root goes), with the end-to-end
# artefacts; the terminal gets it without the package manager's lines.
logs=${QUORVEL_BUILD_DIR:-$root/build}/trixie
rm -rf "$logs"
mkdir -p "$logs"
status=0
number=0
for step in "${steps[@]}"; do
    step_started=$SECONDS
    number=$((number + 1))
    echo "Debian 13: $step (whole output: $logs/step-$number.log)"
    echo 1 >"$logs/step-$number.status"
    {
        rc=0
        chroot "$chroot_dir" /usr/bin/env -i \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" QUORVEL_TRIXIE=0 \
            /bin/bash -c "cd /src/quorvel && $step" </dev/null 2>&1 || rc=$?
        echo "$rc" >"$logs/step-$number.status"
    } | tee "$logs/step-$number.log" |
        grep --line-buffered -vE '^(Selecting previously|Preparing to unpack|Unpacking|Setting up|\(Reading database|Processing triggers|Created symlink|update-alternatives:|Adding .diversion|No diversion)' ||
        true
    rc=$(cat "$logs/step-$number.status")
    echo "Debian 13: $step: $([ "$rc" -eq 0 ] && echo passed || echo "FAILED ($rc)") in $((SECONDS - step_started)) s"
    [ "$rc" -eq 0 ] || status=$rc
done
for f in e2e-artefacts e2e.log; do
    [ -e "$chroot_dir/src/quorvel/build/$f" ] && cp -a "$chroot_dir/src/quorvel/build/$f" "$logs/"
done
echo "Debian 13: $form $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $(elapsed)"
exit "$status"
