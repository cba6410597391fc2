#!/usr/bin/env bash
# Installs whatever is missing (Debian/Ubuntu), builds, then starts the program or runs
# every test tier. Safe to run again: it installs and rebuilds only what is needed.
#   scripts/setup.sh start   build and start Quorvel
#   scripts/setup.sh test    build and run all tests (core, widgets, the same two under the
#                            sanitizers, the fuzz targets, end to end)
set -euo pipefail

mode=${1:-start}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVEL_BUILD_DIR:-$root/build}

# One package a line, with what needs it.
build_packages=(
    cmake ninja-build g++ qt6-base-dev
    libxcb1-dev           # window manager hints on X11 (task bar, pager)
    fonts-ipafont-gothic  # the Japanese texts
    qt6-translations-l10n # Qt's own texts (reasons, menus, buttons) in Japanese
    qt6-base-private-dev  # the accessibility test switches accessibility on as a reader does
    libxcb1-dev           # the benchmark watches the program's windows on the X server
)
test_packages=(
    xvfb xauth trayer xdotool imagemagick x11-utils # desktops, input, screenshots
    iproute2 python3 procps                         # the namespace LAN and its peer
    dbus python3-dbus python3-gi                    # the StatusNotifier host
    dpkg-dev file lintian desktop-file-utils appstream # the Debian package and its checks
    mutter xwayland qt6-wayland                     # a GNOME Wayland session
    xfce4-panel                                     # a real StatusNotifier panel
    plasma-workspace kwin-x11                       # KDE Plasma on X11
    lxqt-panel openbox lxqt-notificationd           # LXQt
    xfwm4 xfce4-notifyd                             # the rest of Xfce
    nftables                                        # a firewall that drops the port, packet loss
    dunst                                           # a desktop's notification service
    at-spi2-core python3-pyatspi                    # the accessibility bus, read as a screen reader
    ibus ibus-mozc                                  # a Japanese input method
    clang-14 libclang-rt-14-dev                     # the sanitizer tree and the fuzz targets
)

# Whole desktops for their own end-to-end groups, without what they only recommend (a
# display manager, a control centre, ...): what they need to run headless is all there.
desktop_packages=(
    gnome-shell gnome-shell-extension-appindicator gjs # GNOME, its tray, its notices
    mate-panel marco mate-settings-daemon-common mate-notification-daemon # MATE
    cinnamon xapp-sn-watcher                           # Cinnamon and its tray's watcher
)

missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
            echo "$p"
    done
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing options=()
    if [ "${1:-}" = --no-install-recommends ]; then
        options=("$1")
        shift
    fi
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        "${options[@]}" "${missing[@]}"
}

# The test command's trees treat every compiler warning as an error.
strict=()
[ "$mode" = test ] && strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

build_tree() {
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja "${strict[@]}"
    elif [ ${#strict[@]} -gt 0 ]; then
        cmake "$build" "${strict[@]}" >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)"
}

# The same code again with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets, in a tree of its own.
sanitize=${QUORVEL_SANITIZE_DIR:-$build-sanitize}
sanitize_tree() {
    if [ ! -f "$sanitize/build.ninja" ]; then
        cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
            -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON "${strict[@]}"
    else
        cmake "$sanitize" "${strict[@]}" >/dev/null
    fi
    cmake --build "$sanitize" -j "$(nproc)"
}

case "$mode" in
start)
    install_missing "${build_packages[@]}"
    build_tree
    exec "$build/shell/quorvel"
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    install_missing --no-install-recommends "${desktop_packages[@]}"
    build_tree
    # The core and window tiers first, then the end-to-end tier with its line per scenario.
    ctest --test-dir "$build" --output-on-failure --no-tests=error -LE e2e -j "$(nproc)"
    # Both tiers again under the sanitizers, and each fuzz target for a minute.
    sanitize_tree
    ctest --test-dir "$sanitize" --output-on-failure --no-tests=error -L 'core|widgets|fuzz' \
        -j "$(nproc)"
    status=0
    ctest --test-dir "$build" --output-on-failure --no-tests=error -L e2e -V >"$build/e2e.log" 2>&1 ||
        status=$?
    grep -E '^[0-9]+: e2e:|tests passed|tests failed|The following|Failed|Timeout' "$build/e2e.log" ||
        tail -n 40 "$build/e2e.log"
    exit "$status"
    ;;
*)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
