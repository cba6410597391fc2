#!/usr/bin/env bash
# Checks the Debian package the way a user's machine takes it: its fields, the tree it
# installs, the desktop entry and AppStream data it carries, what lintian says of it, and
# the installed program itself, run from the package unpacked into a temporary root.
#   check_package.sh BUILD_DIR SOURCE_DIR VERSION
# VERSION is project()'s; the package, its manual page, the newest entry of its change log
# and of its AppStream releases, and --version must all name it.
set -euo pipefail

build=$1
source=$2
version=$3
id=org.quorvel.Quorvel

fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

deb=$(ls "$build"/quorvel_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no quorvel_${version}_*.deb in $build (cmake --build $build --target package)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "package: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for needed in libqt6widgets6 libqt6network6 libc6 fonts-ipafont-gothic qt6-translations-l10n; do
    grep -qw -- "$needed" <<<"$depends" || fail "Depends lacks $needed"
done

# The tree it installs, files only, against the list kept beside this script.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$tmp/files"
echo "package: files:"
sed 's/^/package:   /' "$tmp/files"
diff -u "$source/tests/package/files.txt" "$tmp/files" || fail "the installed files differ from tests/package/files.txt"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Network;Chat;' "$root/usr/share/applications/$id.desktop" || fail "Categories"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png
    file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file -b "$icon")"
done
zcat "$root/usr/share/man/man1/quorvel.1.gz" | grep -q "^\\.TH QUORVEL 1 .* \"Quorvel $version\"" ||
    fail "manual page: $(zcat "$root/usr/share/man/man1/quorvel.1.gz" | head -n 1)"
newest=$(zcat "$root/usr/share/doc/quorvel/changelog.gz" | head -n 1)
[[ "$newest" == "quorvel ($version) "* ]] ||
    fail "the change log's newest entry is '$newest': add one for $version (packaging/changelog)"
newest=$(grep -o -m 1 '<release version="[^"]*"' "$root/usr/share/metainfo/$id.metainfo.xml" || true)
[ "$newest" = "<release version=\"$version\"" ] ||
    fail "the AppStream data's newest release is '$newest': add one for $version (packaging/$id.metainfo.xml)"

# lintian: any error fails; the warnings and notes are printed for the record.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' |
    sed 's/^/package: lintian: /' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

# The installed program answers without any display.
shown=$(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$root/usr/bin/quorvel" --version)
[ "$shown" = "Quorvel ﾊﾞｰｼﾞｮﾝ $version" ] || fail "--version printed '$shown'"
echo "package: the installed program: $shown"
echo "package: ok"
