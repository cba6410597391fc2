# What `cmake --install` puts where (GNUInstallDirs), and the Debian package built from it
# with `cmake --build build --target package`.
include(GNUInstallDirs)

set(QUORVEL_APP_ID org.quorvel.Quorvel)
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${_pkg}/${QUORVEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${QUORVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/1-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME quorvel.png)
endforeach()

# The manual page names the version of project(); the change log and the AppStream
# releases are history, so the package check holds their newest entry against it.
configure_file(${_pkg}/quorvel.1.in ${CMAKE_BINARY_DIR}/packaging/quorvel.1 @ONLY)

# Debian wants the manual and the change log compressed, without a time stamp inside.
find_program(QUORVEL_GZIP gzip)
set(_docs ${CMAKE_BINARY_DIR}/packaging/quorvel.1 ${_pkg}/changelog)
if(QUORVEL_GZIP)
    set(_docs)
    foreach(doc ${CMAKE_BINARY_DIR}/packaging/quorvel.1 ${_pkg}/changelog)
        get_filename_component(name ${doc} NAME)
        add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
            COMMAND ${QUORVEL_GZIP} -9nc ${doc} > ${CMAKE_BINARY_DIR}/packaging/${name}.gz
            DEPENDS ${doc} VERBATIM)
        list(APPEND _docs ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    endforeach()
    add_custom_target(quorvel_docs ALL DEPENDS ${_docs})
endif()
list(GET _docs 0 _man)
list(GET _docs 1 _changelog)
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian looks for them under the package's name, which is lower case.
install(FILES ${_changelog} ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share trivia on the local network and react to it")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvel is a small desktop program for people on one local network who
share pieces of trivia and react to them. Every participant runs a station
that lives in the notification area; a shared trivia pops up on every
station, and each participant presses the big reaction button up to 20
times. Every station shows everybody's counts and their total in a bar
across the top of the screen. There is no server. The user interface is
Japanese.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvel developers <quorvel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries come from the binary itself; the Japanese font and Qt's own Japanese
# texts are loaded at run time, so no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-japanese-gothic, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
