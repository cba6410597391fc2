# What a Windows user gets (cmake --build <tree> --target package): the program, the Qt and
# MinGW libraries it loads, the platform, style and icon plugins, and Qt's own texts in
# Japanese, both as a zip whose folder runs from wherever it is unpacked and as an installer
# that puts the same files under Program Files, with a Start menu entry and an uninstaller.
set_target_properties(quorvel PROPERTIES WIN32_EXECUTABLE ON)
# The icon Explorer shows for the program: the first one of the pictures' resource list.
target_sources(quorvel PRIVATE ${PROJECT_SOURCE_DIR}/resources/pictures.rc)
target_include_directories(quorvel PRIVATE ${PROJECT_SOURCE_DIR}/resources)
# What Explorer's Properties tell of the program file (its version resource, from the one
# version in project()) and the Windows versions it was made for (its manifest).
set(QUORVEL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel.exe.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/quorvel.exe.manifest.in ${QUORVEL_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/quorvel.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel.rc @ONLY)
target_sources(quorvel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/packaging/quorvel.rc APPEND PROPERTY OBJECT_DEPENDS
    ${QUORVEL_MANIFEST})

install(TARGETS quorvel RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    $<TARGET_FILE:Qt6::Network> DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
# The native style: "windowsvista" in Qt 6.4's plugin of that name, in Qt 6.7 and later
# in the modern Windows styles' plugin (with "windows11").
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.7)
    install(FILES $<TARGET_FILE:Qt6::QModernWindowsStylePlugin> DESTINATION styles)
else()
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
endif()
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

# The terms of the program and of every library that comes with it, as text files a
# Windows user reads: CRLF line ends (Notepad before Windows 10 1809 shows LF text as one line)
# and a UTF-8 byte order mark (without one Notepad reads the text in the local code page).
string(ASCII 239 187 191 QUORVEL_BOM)
set(QUORVEL_LICENSES ${CMAKE_CURRENT_BINARY_DIR}/packaging/licenses)
function(quorvel_windows_text text destination)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${destination} "${QUORVEL_BOM}${text}")
endfunction()

# A Debian package's version, and upstream's part of it (before the Debian revision).
function(quorvel_debian_version package variable)
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${package}
        OUTPUT_VARIABLE _version RESULT_VARIABLE _status ERROR_QUIET)
    if(NOT _status EQUAL 0 OR _version STREQUAL "")
        message(FATAL_ERROR "The package ${package} is not installed: install it "
            "(scripts/setup.sh windows does), its files and terms come with the program.")
    endif()
    string(REGEX REPLACE "^[0-9]+:" "" _upstream "${_version}")
    string(REGEX REPLACE "-[^-]*$" "" _upstream "${_upstream}")
    string(REGEX REPLACE "[+~](dfsg|ds|repack).*$" "" _upstream "${_upstream}")
    set(${variable}_DEBIAN_VERSION ${_version} PARENT_SCOPE)
    set(${variable}_VERSION ${_upstream} PARENT_SCOPE)
endfunction()
quorvel_debian_version(qt6-base-dev QUORVEL_QT)
quorvel_debian_version(qt6-translations-l10n QUORVEL_QT_TRANSLATIONS)
quorvel_debian_version(gcc-mingw-w64-base QUORVEL_GCC)
quorvel_debian_version(mingw-w64-x86-64-dev QUORVEL_MINGW)
# Debian's gcc-mingw-w64 version is the GCC version, a "-" and its own revisions.
string(REGEX REPLACE "-.*$" "" QUORVEL_GCC_VERSION "${QUORVEL_GCC_DEBIAN_VERSION}")
if(NOT Qt6Core_VERSION VERSION_EQUAL QUORVEL_QT_VERSION)
    message(FATAL_ERROR "Qt for Windows is ${Qt6Core_VERSION}, the host's Qt "
        "${QUORVEL_QT_VERSION}: build Qt for Windows again (scripts/setup.sh windows).")
endif()

# Debian's copyright files of the bundled parts. Where one names a licence text on a Debian
# system (/usr/share/common-licenses/...), that text comes along in licenses\ and the file
# names it there.
# Qt's core library is libqt6core6 on Debian 12, libqt6core6t64 on Debian 13.
set(_qt_core libqt6core6)
if(NOT EXISTS /usr/share/doc/libqt6core6/copyright AND EXISTS /usr/share/doc/libqt6core6t64/copyright)
    set(_qt_core libqt6core6t64)
endif()
set(_common_licenses)
foreach(_pair ${_qt_core}:qt6-base qt6-translations-l10n:qt6-translations
        gcc-mingw-w64-base:gcc-mingw-w64 mingw-w64-x86-64-dev:mingw-w64)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _package)
    list(GET _pair 1 _name)
    file(READ /usr/share/doc/${_package}/copyright _text)
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" _pointers
        "${_text}")
    list(REMOVE_DUPLICATES _pointers)
    # The longest name first, so that GPL-3 is not taken for GPL followed by -3.
    list(SORT _pointers ORDER DESCENDING)
    foreach(_pointer IN LISTS _pointers)
        get_filename_component(_licence ${_pointer} REALPATH)
        get_filename_component(_licence ${_licence} NAME)
        string(REPLACE "${_pointer}" "licenses\\${_licence}.txt" _text "${_text}")
        list(APPEND _common_licenses ${_licence})
    endforeach()
    quorvel_windows_text("${_text}" ${QUORVEL_LICENSES}/${_name}.txt)
    install(FILES ${QUORVEL_LICENSES}/${_name}.txt DESTINATION licenses)
endforeach()
# Qt's LGPL-3 builds on the GPL-3; both are there whatever the files above name.
list(APPEND _common_licenses LGPL-3 GPL-3)
list(REMOVE_DUPLICATES _common_licenses)
foreach(_licence IN LISTS _common_licenses)
    file(READ /usr/share/common-licenses/${_licence} _text)
    quorvel_windows_text("${_text}" ${QUORVEL_LICENSES}/${_licence}.txt)
    install(FILES ${QUORVEL_LICENSES}/${_licence}.txt DESTINATION licenses)
endforeach()

# qt.conf, a text file too, for Qt to read: CRLF, but no byte order mark.
file(READ ${CMAKE_CURRENT_LIST_DIR}/windows/qt.conf _text)
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/qt.conf "${_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/qt.conf DESTINATION .)

# copyright.txt: the program's own licence (LICENSE), then every bundled part with its
# exact version and terms. It is also what the installer's licence page shows.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUORVEL_LICENSE)
string(STRIP "${QUORVEL_LICENSE}" QUORVEL_LICENSE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/copyright.txt.in
    ${QUORVEL_LICENSES}/copyright.lf @ONLY)
file(READ ${QUORVEL_LICENSES}/copyright.lf _text)
quorvel_windows_text("${_text}" ${QUORVEL_LICENSES}/copyright.txt)
install(FILES ${QUORVEL_LICENSES}/copyright.txt DESTINATION .)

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
# The installer script's lines below reach makensis exactly as written here.
set(CPACK_VERBATIM_VARIABLES ON)

# The installer (NSIS's makensis; it speaks the language Windows is set to, Japanese too).
# A 64-bit installer for the 64-bit program: it needs no 32-bit layer (WoW64) to run.
# Its own texts, in Japanese and, for every other language, in English.
set(CPACK_NSIS_DEFINES [=[
Target amd64-unicode
!pragma warning disable 6040 ; a text not given in a language is the English one, as meant
LangString QuorvelAlreadyInstalled 1041 "Quorvel はすでにインストールされています。$\n$\n新しいバージョンをインストールする前に、古いバージョンをアンインストールしますか？$\n$\n「いいえ」を選ぶと古いバージョンに上書きします。「キャンセル」を選ぶと何も変えずに終了します。"
LangString QuorvelAlreadyInstalled 1033 "Quorvel is already installed.$\n$\nDo you want to uninstall the old version before installing the new one?$\n$\nNo installs over the old version, Cancel ends without changing anything."
LangString QuorvelUninstallFailed 1041 "古いバージョンをアンインストールできませんでした。「設定」の「アプリ」（または「コントロール パネル」の「プログラムと機能」）から Quorvel をアンインストールしてから、もう一度インストールしてください。"
LangString QuorvelUninstallFailed 1033 "The old version could not be uninstalled. Uninstall Quorvel from Settings, Apps (or Control Panel, Programs and Features), then run this installer again."
]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quorvel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quorvel)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_PACKAGE_NAME Quorvel)
set(CPACK_NSIS_DISPLAY_NAME Quorvel)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME quorvel.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/1.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/1.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# Its licence page shows the program's own licence and the terms of what comes with it.
set(CPACK_RESOURCE_FILE_LICENSE ${QUORVEL_LICENSES}/copyright.txt)

# The Start menu entry starts the program where it is, at the top of the folder (CPack's
# CPACK_PACKAGE_EXECUTABLES would point it into bin\), in that folder.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [=[
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Quorvel.lnk" "$INSTDIR\quorvel.exe" "" "$INSTDIR\quorvel.exe" 0
]=])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$SMPROGRAMS\$MUI_TEMP\Quorvel.lnk"
]=])

# A new version replaces an installed one. Asked once the user has chosen to install (a
# silent install does not ask), so that cancelling earlier leaves the old version whole.
# The old uninstaller runs in place (_?=), where it cannot remove itself and its folder:
# that is done here.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS [=[
  ReadRegStr $0 HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@" "UninstallString"
  StrCmp $0 "" quorvel_install
  MessageBox MB_YESNOCANCEL|MB_ICONQUESTION "$(QuorvelAlreadyInstalled)" /SD IDYES IDYES quorvel_uninstall IDNO quorvel_install
  Abort
quorvel_uninstall:
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 -1
  StrLen $1 "\@CPACK_NSIS_UNINSTALL_NAME@.exe"
  StrCpy $1 $0 -$1
  ClearErrors
  ExecWait '"$0" /S _?=$1' $2
  IfErrors quorvel_failed
  IntCmp $2 0 0 quorvel_failed quorvel_failed
  Delete "$0"
  RMDir "$1"
  Goto quorvel_install
quorvel_failed:
  MessageBox MB_OK|MB_ICONSTOP "$(QuorvelUninstallFailed)" /SD IDOK
  Abort
quorvel_install:
  SetOutPath "$INSTDIR"
]=])

# The uninstaller takes the key "Software\Quorvel developers\Quorvel" away at its end; its
# parent, the developers' key, would stay behind empty. The start menu folder it still
# reads comes from the installed-programs entry, so the key can go first.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  DeleteRegKey SHCTX "Software\@CPACK_PACKAGE_VENDOR@\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@"
  DeleteRegKey /ifempty SHCTX "Software\@CPACK_PACKAGE_VENDOR@"
]=])
# CPack puts these into the installer's script as they are: the names in them are filled
# in here.
foreach(_commands CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS)
    string(CONFIGURE "${${_commands}}" ${_commands} @ONLY)
endforeach()
include(CPack)
