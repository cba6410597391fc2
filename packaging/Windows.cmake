# The zip a Windows user unpacks and runs (cmake --build <tree> --target package): the
# program, the Qt and MinGW libraries it loads, the platform, style and icon plugins, and
# Qt's own texts in Japanese. No installer: the folder runs from wherever it is unpacked.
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
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME copyright.txt)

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

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_FILE_NAME Quorvel-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
