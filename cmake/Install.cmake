# What `cmake --install` puts where a Linux user looks for it, and the Debian
# package that CPack makes of the same files. The programs are installed by
# their own folders (src/cli, src/desktop/shell, src/keyring, src/sim); this
# file adds everything around them.

set(LUMIDO_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(LUMIDO_APP_ID org.lumido.Lumido)
# Named after the package, as Debian has it, not after the CMake project.
set(LUMIDO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumido)

# systemd and udev look for their files below the prefix's lib/ whatever the
# multiarch library folder is called, so these are not CMAKE_INSTALL_LIBDIR.
set(LUMIDO_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Where the systemd user unit goes, relative to the install prefix")
set(LUMIDO_SYSTEMD_SYSTEM_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd system unit template goes, relative to the install prefix")
set(LUMIDO_PACKAGE_MAINTAINER "Lumido developers <maintainers@lumido.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page, with the version filled in and compressed as man expects.
find_program(LUMIDO_GZIP gzip REQUIRED)
set(LUMIDO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/data/lumido.1)
configure_file(${LUMIDO_DATA_DIR}/lumido.1.in ${LUMIDO_MAN_PAGE} @ONLY)
add_custom_command(
    OUTPUT ${LUMIDO_MAN_PAGE}.gz
    COMMAND ${LUMIDO_GZIP} -9 -n -c ${LUMIDO_MAN_PAGE} > ${LUMIDO_MAN_PAGE}.gz
    DEPENDS ${LUMIDO_MAN_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
add_custom_target(lumido_man_page ALL DEPENDS ${LUMIDO_MAN_PAGE}.gz)
install(FILES ${LUMIDO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The HTML manual that Help opens.
install(FILES ${LUMIDO_DATA_DIR}/Lumido.hlp DESTINATION ${CMAKE_INSTALL_DATADIR}/lumido)
# The manual is HTML under an old name: tell the desktop's file types so.
install(FILES ${LUMIDO_DATA_DIR}/${LUMIDO_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The desktop entry and its icon, named after the application's id. The icon
# is the one the windows show, from the resources.
install(FILES ${LUMIDO_DATA_DIR}/${LUMIDO_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
unset(LUMIDO_ICON)
foreach(candidate lumido.svg lumido.png pager.png)
    set(path ${PROJECT_SOURCE_DIR}/src/desktop/res/${candidate})
    if(NOT DEFINED LUMIDO_ICON AND EXISTS ${path})
        set(LUMIDO_ICON ${path})
    endif()
endforeach()
if(NOT DEFINED LUMIDO_ICON)
    message(FATAL_ERROR "No application icon in src/desktop/res")
elseif(LUMIDO_ICON MATCHES "\\.svg$")
    set(LUMIDO_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    set(LUMIDO_ICON_NAME ${LUMIDO_APP_ID}.svg)
else()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMIDO_ICON})
    # A PNG goes into the folder of its size, read from its header (IHDR).
    file(READ ${LUMIDO_ICON} LUMIDO_ICON_WIDTH OFFSET 16 LIMIT 4 HEX)
    math(EXPR LUMIDO_ICON_WIDTH "0x${LUMIDO_ICON_WIDTH}")
    set(LUMIDO_ICON_DIR
        ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${LUMIDO_ICON_WIDTH}x${LUMIDO_ICON_WIDTH}/apps)
    set(LUMIDO_ICON_NAME ${LUMIDO_APP_ID}.png)
endif()
install(FILES ${LUMIDO_ICON} DESTINATION ${LUMIDO_ICON_DIR} RENAME ${LUMIDO_ICON_NAME})

# The systemd units name the program and the manual by their full paths,
# which are only known once the install prefix is (cpack installs below /usr
# whatever the build's prefix is), so they are filled in at install time.
set(LUMIDO_UNIT_PATHS "")
foreach(dir BINDIR DATADIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        string(APPEND LUMIDO_UNIT_PATHS "set(LUMIDO_${dir} \"${CMAKE_INSTALL_${dir}}\")\n")
    else()
        string(APPEND LUMIDO_UNIT_PATHS
            "set(LUMIDO_${dir} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}\")\n")
    endif()
endforeach()
foreach(unit lumido.service lumido@.service)
    if(unit STREQUAL "lumido.service")
        set(unit_dir ${LUMIDO_SYSTEMD_USER_UNIT_DIR})
    else()
        set(unit_dir ${LUMIDO_SYSTEMD_SYSTEM_UNIT_DIR})
    endif()
    install(CODE "${LUMIDO_UNIT_PATHS}
        configure_file(\"${LUMIDO_DATA_DIR}/${unit}.in\"
            \"${CMAKE_CURRENT_BINARY_DIR}/data/install/${unit}\" @ONLY)")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/data/install/${unit} DESTINATION ${unit_dir})
endforeach()

# The udev rule is an example: it must name the user's own modem, so it goes
# with the documentation and the user copies it to /etc/udev/rules.d.
install(FILES ${LUMIDO_DATA_DIR}/70-lumido-modem.rules
    DESTINATION ${LUMIDO_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${LUMIDO_DOC_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumido)
set(CPACK_PACKAGE_VENDOR "Lumido developers")
set(CPACK_PACKAGE_CONTACT "${LUMIDO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pages you when the phone line rings and voice mail waits")
# CPack puts the summary first and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumido watches one telephone line through a Hayes-compatible modem. When the
line rings it waits five minutes, probes the line for a dial tone (no dial
tone means voice mail is waiting) and dials a numeric paging service with a
page that carries the time of day and a voice-mail marker.

It runs as a desktop program or headless as a systemd service.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMIDO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps; Qt's window system plugins are
# loaded at run time, so no library dependency names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Install below /usr with DESTDIR, so that files filled in at install time
# name the installed paths, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
