# An earlier version's installer for tests/wine/installer.sh to upgrade from
# (cpack -D CPACK_INSTALL_SCRIPTS=...): the same files and one more, which the upgrade must
# take away with the earlier version.
file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/earlier-only.txt" "An earlier version's file.\r\n")
