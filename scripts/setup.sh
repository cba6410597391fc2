#!/usr/bin/env bash
# Installs whatever is missing (Debian/Ubuntu), builds, then starts the program or runs
# every test tier. Safe to run again: it installs and rebuilds only what is needed.
#   scripts/setup.sh start   build the program alone (no tests) and start Quorvel
#   scripts/setup.sh check   build and run the quick tiers (core, widgets, format and lint)
#                            with only the packages they need; --sanitize: the same two
#                            tiers again under the sanitizers
#   scripts/setup.sh test    build and run all tests (core, widgets, the same two under the
#                            sanitizers, the fuzz targets, the Windows build under Wine, end
#                            to end): what CI runs, with five desktops, Wine and MinGW
#                            and the same tree's unit tiers on Debian 13 (scripts/trixie.sh)
#   scripts/setup.sh test-full
#                            the same, every tier on any machine (test leaves out on a
#                            machine of fewer than four cores what does not fit there)
#   scripts/setup.sh units   build and run the tiers without a desktop: core, widgets, the
#                            Debian package
#   scripts/setup.sh e2e GROUP...  build and run those end-to-end groups
#   scripts/setup.sh test-trixie   every tier on Debian 13, in a throwaway root
#   scripts/setup.sh windows cross-build Qt (once) and the program for Windows, run its
#                            tests under Wine, and pack the zip a Windows user unpacks
set -euo pipefail

mode=${1:-start}
# The physical path: Qt's own build refuses a build folder reached through a symbolic link.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=${QUORVEL_BUILD_DIR:-$root/build}

# One package a line, with what needs it.
build_packages=(
    cmake ninja-build g++ qt6-base-dev
    libxcb1-dev           # window manager hints on X11 (task bar, pager)
    fonts-ipafont-gothic  # the Japanese texts
    qt6-translations-l10n # Qt's own texts (reasons, menus, buttons) in Japanese
    libxcb1-dev           # the benchmark watches the program's windows on the X server
)
# The quick tiers: what the core and window tests need beyond the build.
check_packages=(
    qt6-base-private-dev  # the accessibility test switches accessibility on as a reader does
    xvfb x11-utils        # the launch test starts the program on an X server of its own
    pyflakes3 shellcheck  # the format and lint test (scripts/style.sh), with clang-format-14
)
sanitize_packages=() # the newest clang the archive offers (choose_clang)
test_packages=(
    python3                                         # reads the end-to-end groups' packages
    dpkg-dev file lintian desktop-file-utils appstream # the Debian package and its checks
)
windows_packages=(
    g++-mingw-w64-x86-64-posix # the cross compiler, POSIX threads as Qt 6 needs
    wine64                     # runs the Windows tests and the Windows station
    dpkg-dev xz-utils          # apt-get source: Qt's own source, built for Windows
    openbox                    # a window manager for the Wine station, or Wine stalls on hides
    nsis                       # makensis: the Windows installer
    xvfb xauth                 # a screen for the tests on Windows' own window system
    x11-utils procps           # the installer check: the program's window, its process
)

# The end-to-end tier's packages: the rig's own and what each group declares beside its
# scenarios (tests/e2e/group_*.py: PACKAGES, and PACKAGES_NO_RECOMMENDS for whole desktops,
# a screen reader and an input method, without what they only recommend: a display manager,
# a control centre, a braille daemon, a session-wide input method switcher, ...; what they
# need to run headless is all there). read_e2e_packages [GROUP...] reads them (every
# group's when none are named) into e2e_packages and e2e_bare_packages; python3 first.
e2e_packages=()
e2e_bare_packages=()
read_e2e_packages() {
    local out
    out=$(python3 "$root/tests/e2e/run_e2e.py" --packages "$@")
    mapfile -t e2e_packages <<<"$out"
    out=$(python3 "$root/tests/e2e/run_e2e.py" --packages "$@" --no-recommends)
    e2e_bare_packages=()
    [ -z "$out" ] || mapfile -t e2e_bare_packages <<<"$out"
}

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

# apt-get as root, asking nothing, waiting for another package manager to finish; in the
# caller's LC_ALL, which sudo might not pass on.
apt_get() {
    as_root env DEBIAN_FRONTEND=noninteractive ${LC_ALL:+LC_ALL="$LC_ALL"} \
        apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# Stops before an install the disk has no room for, by apt's own figures (what is still to
# download, and what the packages take unpacked): a disk that fills halfway leaves the
# machine with half of them and dpkg's own error.
check_room() {
    local need free
    need=$(LC_ALL=C apt_get install --assume-no "$@" 2>/dev/null | awk '
        function mb(n, unit) {
            gsub(/,/, "", n); unit = substr(unit, 1, 2)
            if (unit == "GB") return n * 1000
            if (unit == "MB") return n
            if (unit == "kB") return n / 1000
            return n / 1000000
        }
        /^Need to get / { total += mb($4, $5) }
        /^After this operation, .* will be used/ { total += mb($4, $5) }
        END { printf "%d\n", total + 0.5 }' || true)
    free=$(df -Pm /usr | awk 'NR == 2 { print $4 }')
    [ -n "$need" ] && [ -n "$free" ] && [ "$need" -gt "$free" ] || return 0
    echo "Not enough disk for the packages: they take about $need MB, /usr has $free MB free." >&2
    echo "ディスクの空きが足りません。インストールするパッケージに約 $need MB（ダウンロードと展開）\
が要りますが、/usr の空きは $free MB です。空きを増やしてから、もう一度実行してください。" >&2
    exit 1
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
    apt_get update -qq
    check_room "${options[@]}" "${missing[@]}"
    # The downloaded packages go once they are in (1.8 GB for the test command's on a fresh
    # Debian 12), as apt itself does: a machine's disk holds the installed ones only.
    apt_get -o APT::Keep-Downloaded-Packages=false install -y -qq "${options[@]}" "${missing[@]}"
}

# What the test command is about to install, before it does: on a fresh machine a large
# part of a distribution (apt-get's own simulation counts the first step).
announce_test_packages() {
    local missing count
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    count=$(apt-get -s -qq install "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
    echo "The test command installs ${count} packages now and the desktops' after them: on a"
    echo "fresh Debian 12, 2,458 packages in all (five desktops, Wine, MinGW; 1.8 GB to download,"
    echo "7 GB installed), and it builds Qt for Windows once. 'scripts/setup.sh check' runs the"
    echo "quick tiers with 440."
}

# The sanitizer tree and the fuzz targets: the newest clang the archive offers, 14 or later,
# with its sanitizer runtimes (Debian 12 and 13 each offer several; QUORVEL_CLANG=N chooses).
offered() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}
newest_clang() {
    local n newest=
    for n in $(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' |
        sort -n); do
        [ "$n" -ge 14 ] && offered "clang-$n" && offered "libclang-rt-$n-dev" && newest=$n
    done
    echo "$newest"
}
# clang-format-14 lays the tree out; a release that has it no longer (Debian 13) skips the
# format check, since another version lays some lines out differently. Asked once the
# package lists are read, after the other packages are in.
install_formatter() {
    if offered clang-format-14; then install_missing clang-format-14; fi
}
choose_clang() {
    clang=${QUORVEL_CLANG:-$(newest_clang)}
    if [ -z "$clang" ]; then
        # A machine whose package lists were never read offers nothing yet.
        apt_get update -qq
        clang=$(newest_clang)
    fi
    if [ -z "$clang" ]; then
        echo "clang 14 以降が見つかりません。apt の取得元（sources.list）を確かめてください。" >&2
        exit 1
    fi
    sanitize_packages=("clang-$clang" "libclang-rt-$clang-dev")
}

# Below this many cores (nproc) the test command leaves out what does not fit in CI's 90
# minutes there, and says what; test-full runs it all the same.
small_machine_cores=4

# The test and check commands' trees treat every compiler warning as an error.
strict=()
case "$mode" in test | test-full | check | units | e2e) strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON) ;; esac

# build_tree ON|OFF [cmake --build options]: the tree with its tests or without them. The
# modes share build/: the test and check commands switch the tests back on in a tree the
# start command made; the start command leaves an existing tree's tests as they are and
# builds only the program.
build_tree() {
    local testing=$1 options=("${strict[@]}")
    shift
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING="$testing" "${options[@]}"
    else
        [ "$testing" = ON ] && options+=(-DBUILD_TESTING=ON)
        [ ${#options[@]} -eq 0 ] || cmake "$build" "${options[@]}" >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" "$@"
}

# The same code again with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets, in a tree of its own.
sanitize=${QUORVEL_SANITIZE_DIR:-$build-sanitize}
sanitize_tree() {
    # A tree configured by another clang is configured anew.
    if [ -f "$sanitize/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=.*/clang++-$clang" "$sanitize/CMakeCache.txt"; then
        rm -rf "$sanitize"
    fi
    if [ ! -f "$sanitize/build.ninja" ]; then
        cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_CXX_COMPILER="clang++-$clang" \
            -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON "${strict[@]}"
    else
        cmake "$sanitize" "${strict[@]}" >/dev/null
    fi
    cmake --build "$sanitize" -j "$(nproc)"
}

# The Windows build. Qt for MinGW is built once from Debian's own source of the Qt the host
# has (its tools, moc, rcc and uic, serve the cross build), into a cache that is kept while
# the source, the flags and the compiler stay the same.
windows=${QUORVEL_WINDOWS_DIR:-$build-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
qt_version= # read once the packages are in (windows_qt): a fresh machine has none before
qt_cache=$build/qt-mingw

# Only what the program links (Core, Gui, Widgets, Network, Test) and what Windows draws
# with; everything else is left out to keep the build short. Debian's tarball has no
# src/3rdparty/wintab, which only tablet input needs.
qt_configure_flags=(
    -release -optimize-size -shared -nomake tests -nomake examples
    -no-opengl -no-dbus -no-openssl -no-feature-ssl -no-icu -no-glib -no-pkg-config -no-zstd
    -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -qt-harfbuzz -qt-freetype
    -no-feature-sql -no-feature-xml -no-feature-printsupport -no-feature-concurrent
    -no-feature-tabletevent -no-feature-vulkan
    # The station speaks UDP only: no HTTP, TLS or local sockets, no touch input.
    -no-feature-http -no-feature-localserver -no-feature-dtls -no-feature-tuiotouch
    # GDI draws the text; DirectWrite's font database would need Direct2D as well.
    -no-direct2d -no-feature-directwrite3
)

# apt-get source through a list of its own: deb-src entries for the archive and suites
# the machine installs from, read into a folder of the cache, so the system's lists stay
# as they are.
fetch_qt_source() {
    local apt=$qt_cache/apt codename f
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    mkdir -p "$apt/lists/partial" "$apt/parts"
    : >"$apt/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        grep -E "^deb[[:space:]].*[[:space:]]$codename([-[:alnum:]]*)?[[:space:]]" \
            /etc/apt/sources.list | sed 's/^deb[[:space:]]/deb-src /' >>"$apt/sources.list" || true
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas: keep the ones whose suites are this release's, as sources.
        awk -v codename="$codename" '
            BEGIN { RS = ""; ORS = "\n\n" }
            $0 ~ "Types:[^\n]*deb" && $0 ~ ("Suites:[^\n]*[[:space:]]" codename "([-[:alnum:]]*)?([[:space:]]|$)") {
                sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >"$apt/parts/$(basename "$f")"
    done
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists" -o DPkg::Lock::Timeout=600)
    apt-get "${opts[@]}" update -qq
    (cd "$qt_cache" && apt-get "${opts[@]}" source -qq "qt6-base=$qt_version")
}

# The Qt the machine has and the flags its Windows build takes. Set in the calling shell, not
# in a command substitution's: the build itself needs them as well as its key.
windows_qt_inputs() {
    qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    # Qt 6.8's Windows sources no longer compile without Direct2D (its font loader needs
    # it), and 6.8 builds the Schannel TLS plugin unless told not to; 6.4 keeps its flags.
    if dpkg --compare-versions "$qt_version" ge 6.8; then
        qt_configure_flags=("${qt_configure_flags[@]/#-no-direct2d/-no-feature-schannel}")
    fi
}

# What the built Qt for Windows was built from: the source's version, the flags, the compiler.
windows_qt_key() {
    windows_qt_inputs
    printf '%s\n' "$qt_version" "${qt_configure_flags[@]}" \
        "$(x86_64-w64-mingw32-g++-posix --version | head -n 1)" "$(cat "$toolchain")" | sha256sum
}

windows_qt_built() {
    [ -f "$qt_cache/prefix/stamp" ] && [ "$(cat "$qt_cache/prefix/stamp")" = "$(windows_qt_key)" ]
}

windows_qt() {
    local key src
    windows_qt_inputs
    key=$(windows_qt_key)
    if windows_qt_built; then
        return 0
    fi
    rm -rf "$qt_cache/prefix" "$qt_cache/build"
    mkdir -p "$qt_cache"
    src=$(find "$qt_cache" -maxdepth 1 -type d -name 'qt6-base-*' 2>/dev/null | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/.quorvel-version" ] ||
        [ "$(cat "$src/.quorvel-version")" != "$qt_version" ]; then
        rm -rf "$qt_cache"/qt6-base-* "$qt_cache"/qt6-base_*
        fetch_qt_source
        src=$(find "$qt_cache" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
        echo "$qt_version" >"$src/.quorvel-version"
    fi
    mkdir -p "$qt_cache/build"
    local started=$SECONDS
    (cd "$qt_cache/build" &&
        "$src/configure" -prefix "$qt_cache/prefix" -xplatform win32-g++ -qt-host-path /usr \
            "${qt_configure_flags[@]}" -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" >configure.log 2>&1 ||
        { tail -n 40 configure.log; exit 1; })
    cmake --build "$qt_cache/build" -j "$(nproc)"
    cmake --install "$qt_cache/build" >/dev/null
    echo "Qt for Windows built in $((SECONDS - started)) s"
    echo "$key" >"$qt_cache/prefix/stamp"
}

# The program and its tests for Windows, against that Qt; the tests run under Wine.
windows_tree() {
    windows_qt
    # Qt's own texts in Japanese, where the tests' Qt looks for them: the host's, of the
    # same version.
    mkdir -p "$qt_cache/prefix/translations"
    cp -u /usr/share/qt6/translations/qtbase_ja.qm "$qt_cache/prefix/translations/"
    if [ ! -f "$windows/build.ninja" ]; then
        cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_PREFIX_PATH="$qt_cache/prefix" -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" "${strict[@]}"
    elif [ ${#strict[@]} -gt 0 ]; then
        cmake "$windows" "${strict[@]}" >/dev/null
    fi
    cmake --build "$windows" -j "$(nproc)"
}

windows_test() {
    ctest --test-dir "$windows" --output-on-failure --no-tests=error -L 'core|widgets' \
        -j "$(nproc)"
}

# The zip a Windows user unpacks (the windows end-to-end group runs the station from it) and
# the installer, installed, started, upgraded and uninstalled under Wine. The version it
# upgrades from is the same installer labelled 0.0.1, with one file more.
windows_package() {
    (cd "$windows" && cpack -G "ZIP;NSIS" >/dev/null)
    (cd "$windows" && cpack -G NSIS -B "$windows/earlier" -D CPACK_PACKAGE_VERSION=0.0.1 \
        -D CPACK_PACKAGE_FILE_NAME=Quorvel-earlier \
        -D CPACK_INSTALL_SCRIPTS="$root/tests/wine/earlier.cmake" >/dev/null)
    local name
    name=$(ls "$windows"/Quorvel-*-windows-x64.zip)
    sh "$root/tests/wine/installer.sh" "${name%.zip}.exe" "$name" "$windows/earlier/Quorvel-earlier.exe"
    ls "$windows"/Quorvel-*-windows-x64.*
}

case "$mode" in
start)
    install_missing "${build_packages[@]}"
    build_tree OFF --target quorvel
    exec "$build/shell/quorvel"
    ;;
check)
    with_sanitizers=false
    case "${2:-}" in
    --sanitize) with_sanitizers=true ;;
    "") ;;
    *)
        echo "usage: $0 check [--sanitize]" >&2
        exit 2
        ;;
    esac
    if $with_sanitizers; then
        choose_clang
        install_missing "${build_packages[@]}" "${check_packages[@]}" "${sanitize_packages[@]}"
    else
        install_missing "${build_packages[@]}" "${check_packages[@]}"
    fi
    install_formatter
    build_tree ON
    ctest --test-dir "$build" --output-on-failure --no-tests=error -L 'core|widgets' -j "$(nproc)"
    if $with_sanitizers; then
        sanitize_tree
        ctest --test-dir "$sanitize" --output-on-failure --no-tests=error -L 'core|widgets' \
            -j "$(nproc)"
    fi
    ;;
test | test-full)
    choose_clang
    install_missing python3
    read_e2e_packages
    all=("${build_packages[@]}" "${check_packages[@]}" "${sanitize_packages[@]}"
        "${test_packages[@]}" "${windows_packages[@]}" "${e2e_packages[@]}")
    announce_test_packages "${all[@]}"
    install_missing "${all[@]}"
    install_formatter
    install_missing --no-install-recommends "${e2e_bare_packages[@]}"
    build_tree ON
    # The core and window tiers first, then the end-to-end tier with its line per scenario.
    ctest --test-dir "$build" --output-on-failure --no-tests=error -LE e2e -j "$(nproc)"
    # Both tiers again under the sanitizers, and each fuzz target for a minute.
    sanitize_tree
    ctest --test-dir "$sanitize" --output-on-failure --no-tests=error -L 'core|widgets|fuzz' \
        -j "$(nproc)"
    # The Windows build and its tests under Wine, and its zip for the end-to-end tier. Qt for
    # Windows from source takes about 45 minutes on two cores, half of what CI allows the
    # whole run: a small machine that has not built it yet leaves the tier out and says so.
    left_out=()
    if [ "$mode" = test ] && [ "$(nproc)" -lt "$small_machine_cores" ] && ! windows_qt_built; then
        echo "Left out on this machine of $(nproc) cores: the Windows tier (Qt for Windows" \
            "built from source, about 45 minutes on two cores) and the end-to-end group" \
            "windows. 'scripts/setup.sh windows' builds it once and later test runs keep it;" \
            "'scripts/setup.sh test-full' runs every tier."
        left_out=(-E '^e2e_windows$')
    else
        windows_tree
        windows_test
        windows_package
    fi
    status=0
    ctest --test-dir "$build" --output-on-failure --no-tests=error -L e2e "${left_out[@]}" -V \
        >"$build/e2e.log" 2>&1 || status=$?
    grep -E '^[0-9]+: e2e:|tests passed|tests failed|The following|Failed|Timeout' "$build/e2e.log" ||
        tail -n 40 "$build/e2e.log"
    # The same tree on Debian 13 in a throwaway root: the test command runs there what a
    # newer Debian and Qt break first (the strict build, the core and widgets tiers, the
    # package check); test-full the form the machine's cores allow; test-trixie every tier.
    if [ "${QUORVEL_TRIXIE:-1}" != 0 ]; then
        if [ "$mode" = test ]; then
            bash "$root/scripts/trixie.sh" --if-room units || status=$?
        else
            bash "$root/scripts/trixie.sh" --if-room || status=$?
        fi
    fi
    exit "$status"
    ;;
units)
    install_missing "${build_packages[@]}" "${check_packages[@]}" \
        dpkg-dev file lintian desktop-file-utils appstream
    install_formatter
    build_tree ON
    ctest --test-dir "$build" --output-on-failure --no-tests=error -L 'core|widgets|package' \
        -j "$(nproc)"
    ;;
e2e)
    shift
    install_missing python3
    read_e2e_packages "$@"
    install_missing "${build_packages[@]}" "${check_packages[@]}" "${test_packages[@]}" \
        "${e2e_packages[@]}"
    install_missing --no-install-recommends "${e2e_bare_packages[@]}"
    build_tree ON
    status=0
    ctest --test-dir "$build" --output-on-failure --no-tests=error -V \
        -R "^e2e_($(IFS='|'; echo "$*"))\$" >"$build/e2e.log" 2>&1 || status=$?
    grep -E '^[0-9]+: e2e:|tests passed|tests failed|The following|Failed|Timeout' "$build/e2e.log" ||
        tail -n 40 "$build/e2e.log"
    exit "$status"
    ;;
test-trixie)
    # Every tier on Debian 13 in a throwaway root.
    exec bash "$root/scripts/trixie.sh" full
    ;;
windows)
    install_missing "${build_packages[@]}" "${windows_packages[@]}"
    windows_tree
    windows_test
    windows_package
    ;;
windows-qt)
    install_missing "${build_packages[@]}" "${windows_packages[@]}"
    windows_qt
    ;;
*)
    echo "usage: $0 start|check [--sanitize]|test|test-full|units|e2e GROUP...|test-trixie|windows" >&2
    exit 2
    ;;
esac
