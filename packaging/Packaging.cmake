# Installation rules and the Debian package (`./run package`, CPack DEB).
#
# Layout under /usr: the three programs in bin/, the position-log library
# private in lib/<multiarch>/launcher/ (the programs find it through a RUNPATH relative
# to themselves), the desktop entry, icons, manual pages and the package's
# copyright and changelog. The skin and the string table are compiled into
# the programs, so no art is installed besides the icons. The 7-Zip library
# (/usr/lib/p7zip/7z.so) and the CJK font are loaded at run time and come in
# as package dependencies.
if(LAUNCHER_SANITIZE OR LAUNCHER_FUZZ OR NOT TARGET launcher-console OR NOT TARGET patchtool)
    return()
endif()

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Private to the package (no ldconfig needed): lib/<multiarch>/launcher.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(LAUNCHER_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/launcher)
else()
    set(LAUNCHER_PRIVATE_LIBDIR lib/launcher)
endif()
set(LAUNCHER_PROGRAMS launcher-console patchtool)
if(TARGET launcher)
    list(APPEND LAUNCHER_PROGRAMS launcher)
endif()
# Only the installed copies carry the RUNPATH; the build tree keeps its own.
set_target_properties(${LAUNCHER_PROGRAMS} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${LAUNCHER_PRIVATE_LIBDIR}")
# Symbols bound at start and the relocation table read-only afterwards.
foreach(target ${LAUNCHER_PROGRAMS} VelReportForClient)
    target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,relro)
endforeach()
install(TARGETS ${LAUNCHER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS VelReportForClient LIBRARY DESTINATION ${LAUNCHER_PRIVATE_LIBDIR} NAMELINK_SKIP)

set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/launcher)

# Manual pages and the changelog with the version filled in, compressed as
# Debian wants them.
set(VERSION ${PROJECT_VERSION})
set(MAN_PAGES)
foreach(page launcher launcher-console patchtool)
    configure_file(${PACKAGING_DIR}/man/${page}.1 ${PACKAGING_OUT}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${PACKAGING_OUT}/${page}.1.gz
        COMMAND gzip -9n -c ${PACKAGING_OUT}/${page}.1 > ${PACKAGING_OUT}/${page}.1.gz
        DEPENDS ${PACKAGING_OUT}/${page}.1 VERBATIM)
    list(APPEND MAN_PAGES ${PACKAGING_OUT}/${page}.1.gz)
endforeach()
if(NOT TARGET launcher)
    list(REMOVE_ITEM MAN_PAGES ${PACKAGING_OUT}/launcher.1.gz)
endif()
configure_file(${PACKAGING_DIR}/changelog ${PACKAGING_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${PACKAGING_OUT}/changelog.gz
    COMMAND gzip -9n -c ${PACKAGING_OUT}/changelog > ${PACKAGING_OUT}/changelog.gz
    DEPENDS ${PACKAGING_OUT}/changelog VERBATIM)

# The icon: the committed small sizes, and larger ones rendered from the
# icon's drawing when rsvg-convert is there.
set(ICON_SVG ${CMAKE_SOURCE_DIR}/res/art/svg/icon128.svg)
set(RENDERED_ICONS)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    foreach(size 128 256)
        set(png ${PACKAGING_OUT}/icon-${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ICON_SVG}
            DEPENDS ${ICON_SVG} VERBATIM)
        list(APPEND RENDERED_ICONS ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
                RENAME launcher.png)
    endforeach()
endif()
add_custom_target(package_files ALL
    DEPENDS ${MAN_PAGES} ${PACKAGING_OUT}/changelog.gz ${RENDERED_ICONS})

install(FILES ${MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGING_OUT}/changelog.gz ${PACKAGING_DIR}/copyright DESTINATION ${DOC_DIR})
if(TARGET launcher)
    install(FILES ${PACKAGING_DIR}/launcher.desktop
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
    foreach(size 16 32 48 64)
        install(FILES ${CMAKE_SOURCE_DIR}/res/icons/128_${size}.png
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
                RENAME launcher.png)
    endforeach()
    install(FILES ${ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
            RENAME launcher.svg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the launcher authors")
set(CPACK_PACKAGE_CONTACT "Launcher Developers <launcher-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game launcher and patcher")
set(CPACK_PACKAGE_DESCRIPTION
    "Brings a game installation up to the newest version from plain HTTP patch\n"
    "servers (numbered 7z archives unpacked with the 7-Zip library, an MD5 check\n"
    "list for repairs) and starts the game. Contains the launcher window, the\n"
    "console launcher for terminals and scripts (with JSON output), patchtool for\n"
    "patch-server operators, and the position-log reporting library.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils) # "games" is for packages holding a game
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Linked libraries (Qt 6, libcurl, OpenSSL, libc) from dpkg-shlibdeps; what
# is loaded at run time is named here: the 7-Zip library, the font for the
# Korean messages, the toolkit's display plugins, and xdg-open for links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full, fonts-nanum")
if(TARGET launcher)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
include(CPack)
