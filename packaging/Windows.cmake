# What a Windows user gets (cmake --build <tree> --target package): the program, the Qt and
# MinGW libraries it loads, the platform, style and icon plugins, and Qt's own texts in
# Japanese, both as a zip whose folder runs from wherever it is unpacked and as an installer
# that puts the same files under Program Files, with a Start menu entry and an uninstaller.
set_target_properties(quorvel PROPERTIES WIN32_EXECUTABLE ON)
# The icon Explorer shows for the program: the first one of the pictures' resource list.
target_sources(quorvel PRIVATE ${PROJECT_SOURCE_DIR}/resources/pictures.rc)
target_include_directories(quorvel PRIVATE ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS quorvel RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    $<TARGET_FILE:Qt6::Network> DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION imageformats)

# MinGW's own runtime, which the program and Qt link dynamically.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}")
        set(_path /usr/${QUORVEL_MINGW_TRIPLET}/lib/${dll})
    endif()
    install(FILES ${_path} DESTINATION .)
endforeach()

# Qt's texts in Japanese (reasons, buttons, context menus), from the host's Qt of the
# same version; qt.conf makes Qt look for them, and for the plugins, beside the program.
set(QUORVEL_QT_TRANSLATIONS /usr/share/qt6/translations)
install(FILES ${QUORVEL_QT_TRANSLATIONS}/qtbase_ja.qm DESTINATION translations)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/qt.conf DESTINATION .)
# The terms of the program and of the libraries that come with it, Qt's LGPL among them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/copyright.txt DESTINATION .)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.txt)
install(FILES /usr/share/doc/libqt6core6/copyright DESTINATION licenses RENAME qt6-base.txt)
install(FILES /usr/share/doc/qt6-translations-l10n/copyright DESTINATION licenses
    RENAME qt6-translations.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses
    RENAME gcc-mingw-w64.txt)
install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright DESTINATION licenses
    RENAME mingw-w64.txt)

# CPack strips only what install(TARGETS) puts in; the libraries are stripped here, when the
# package is made (about 31 MB less).
install(CODE "set(_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE _libraries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
        foreach(_library IN LISTS _libraries)
            execute_process(COMMAND "${_strip}" --strip-unneeded "${_library}")
        endforeach()
    endif()
]])

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_FILE_NAME Quorvel-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)

# The installer (NSIS's makensis; it speaks the language Windows is set to, Japanese too).
# A 64-bit installer for the 64-bit program: it needs no 32-bit layer (WoW64) to run.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quorvel)
set(CPACK_NSIS_PACKAGE_NAME Quorvel)
set(CPACK_NSIS_DISPLAY_NAME Quorvel)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_EXECUTABLES quorvel Quorvel)
set(CPACK_NSIS_INSTALLED_ICON_NAME quorvel.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/1.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/1.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# Its licence page shows the program's own terms (CPack's placeholder text otherwise).
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/windows/copyright.txt)
# A new version replaces the old one instead of being installed beside it.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
