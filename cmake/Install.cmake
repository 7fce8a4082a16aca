# What `cmake --install` puts where a Linux user looks for it, and the two
# Debian packages that CPack makes of the same files. The programs are
# installed by their own folders (src/cli, src/desktop/shell, src/keyring,
# src/sim); this file adds everything around them.
#
# Every file belongs to one of two install components, one package each:
#   lumido   the headless program (Qt Core and Qt Serial Port only), the
#            simulator program, the units, lumido(1) and the HTML manual
#   desktop  the window program, the keyring's PIN helper, the desktop entry,
#            its icon and file type; package lumido-desktop, which needs lumido
# so that a server installs no window system and no keyring library.

set(LUMIDO_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(LUMIDO_APP_ID org.lumido.Lumido)
# Named after the packages, as Debian has it, not after the CMake project.
set(LUMIDO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumido)
set(LUMIDO_DESKTOP_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumido-desktop)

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

# The manual pages, with the version filled in and compressed as man expects;
# the changelog and the README compressed as Debian keeps its documentation.
find_program(LUMIDO_GZIP gzip REQUIRED)
set(LUMIDO_COMPRESSED "")
function(lumido_compress source output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${LUMIDO_GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${source}"
        VERBATIM)
    set(LUMIDO_COMPRESSED ${LUMIDO_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
set(LUMIDO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/data/lumido.1)
set(LUMIDO_DESKTOP_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/data/lumido-desktop.1)
set(LUMIDO_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/data/changelog)
configure_file(${LUMIDO_DATA_DIR}/lumido.1.in ${LUMIDO_MAN_PAGE} @ONLY)
configure_file(${LUMIDO_DATA_DIR}/lumido-desktop.1.in ${LUMIDO_DESKTOP_MAN_PAGE} @ONLY)
configure_file(${LUMIDO_DATA_DIR}/changelog.in ${LUMIDO_CHANGELOG} @ONLY)
lumido_compress(${LUMIDO_MAN_PAGE} ${LUMIDO_MAN_PAGE}.gz)
lumido_compress(${LUMIDO_DESKTOP_MAN_PAGE} ${LUMIDO_DESKTOP_MAN_PAGE}.gz)
lumido_compress(${LUMIDO_CHANGELOG} ${LUMIDO_CHANGELOG}.gz)
lumido_compress(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/data/README.md.gz)
add_custom_target(lumido_compressed_docs ALL DEPENDS ${LUMIDO_COMPRESSED})
install(FILES ${LUMIDO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT lumido)
install(FILES ${LUMIDO_DESKTOP_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT desktop)

# The HTML manual that Help opens; the units name it too, so it goes with the
# headless program.
install(FILES ${LUMIDO_DATA_DIR}/Lumido.hlp DESTINATION ${CMAKE_INSTALL_DATADIR}/lumido
    COMPONENT lumido)
# The manual is HTML under an old name: tell the desktop's file types so.
install(FILES ${LUMIDO_DATA_DIR}/${LUMIDO_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    COMPONENT desktop)

# The desktop entry and its icon, named after the application's id. The icon
# is the one the windows show, from the resources.
install(FILES ${LUMIDO_DATA_DIR}/${LUMIDO_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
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
install(FILES ${LUMIDO_ICON} DESTINATION ${LUMIDO_ICON_DIR} RENAME ${LUMIDO_ICON_NAME}
    COMPONENT desktop)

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
            \"${CMAKE_CURRENT_BINARY_DIR}/data/install/${unit}\" @ONLY)" COMPONENT lumido)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/data/install/${unit} DESTINATION ${unit_dir}
        COMPONENT lumido)
endforeach()

# The udev rule is an example: it must name the user's own modem, so it goes
# with the documentation and the user copies it to /etc/udev/rules.d.
install(FILES ${LUMIDO_DATA_DIR}/70-lumido-modem.rules
    DESTINATION ${LUMIDO_DOC_DIR}/examples COMPONENT lumido)
# So are the OnEvent scripts: the user copies one to /usr/local/bin and
# makes it executable there.
install(FILES ${LUMIDO_DATA_DIR}/examples/lumido-push ${LUMIDO_DATA_DIR}/examples/lumido-mail
    ${LUMIDO_DATA_DIR}/examples/lumido-mqtt ${LUMIDO_DATA_DIR}/examples/lumido-notify
    DESTINATION ${LUMIDO_DOC_DIR}/examples COMPONENT lumido)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/data/README.md.gz DESTINATION ${LUMIDO_DOC_DIR}
    COMPONENT lumido)
# What lintian says of lumido-desktop that is meant so, each with its reason.
install(FILES ${LUMIDO_DATA_DIR}/lumido-desktop.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lumido-desktop
    COMPONENT desktop)
# Each package carries its copyright and changelog.
foreach(component lumido desktop)
    if(component STREQUAL "lumido")
        set(doc_dir ${LUMIDO_DOC_DIR})
    else()
        set(doc_dir ${LUMIDO_DESKTOP_DOC_DIR})
    endif()
    install(FILES ${LUMIDO_DATA_DIR}/copyright ${LUMIDO_CHANGELOG}.gz
        DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

# `strip` leaves the compiler's version notes (.comment, .note), which a
# package does without; a stripping install (cpack's, `cmake --install
# --strip`) takes them out too, after the programs are in place.
foreach(program
        lumido:${CMAKE_INSTALL_BINDIR}/lumido
        lumido:${CMAKE_INSTALL_LIBEXECDIR}/lumido/lumido-modem-sim
        desktop:${CMAKE_INSTALL_BINDIR}/lumido-desktop
        desktop:${CMAKE_INSTALL_LIBEXECDIR}/lumido/lumido-pin-helper)
    string(REPLACE ":" ";" program ${program})
    list(GET program 0 component)
    list(GET program 1 path)
    if(NOT IS_ABSOLUTE "${path}")
        set(path "\${CMAKE_INSTALL_PREFIX}/${path}")
    endif()
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                --remove-section=.note \"\$ENV{DESTDIR}${path}\" COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT ${component})
endforeach()

# The Debian packages, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lumido desktop)
set(CPACK_PACKAGE_NAME lumido)
set(CPACK_PACKAGE_VENDOR "Lumido developers")
set(CPACK_PACKAGE_CONTACT "${LUMIDO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each Description's first line is its package's summary (CPack would put one
# summary before both).
set(LUMIDO_PACKAGE_ABOUT
    "Lumido watches one telephone line through a Hayes-compatible modem. When the
line rings it waits five minutes, probes the line for a dial tone (no dial
tone means voice mail is waiting) and dials a numeric paging service with a
page that carries the time of day, marked when voice mail is waiting. By
default every ring is paged; in Call Minder Only mode a page goes out only
when voice mail is waiting.")
set(CPACK_DEBIAN_LUMIDO_PACKAGE_NAME lumido)
set(CPACK_DEBIAN_LUMIDO_DESCRIPTION
    "call-to-pager notifier for a telephone line on a Hayes modem
${LUMIDO_PACKAGE_ABOUT}

This package holds the headless program, which runs the monitor in a
terminal or as a systemd service (a user unit and a system unit template),
with Qt Core and Qt Serial Port only. Without lumido-desktop the desktop
keyring is not read: the calling-card PIN comes from the systemd credential
lumido-pin.")
# The OnEvent example lumido-push posts with curl.
set(CPACK_DEBIAN_LUMIDO_PACKAGE_RECOMMENDS "curl")
set(CPACK_DEBIAN_LUMIDO_PACKAGE_SUGGESTS "lumido-desktop")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME lumido-desktop)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "call-to-pager notifier for a telephone line - desktop program
${LUMIDO_PACKAGE_ABOUT}

This package adds the window program that lumido starts when a window is
wanted (the monitor window, Setup and History), its desktop entry, and the
helper that reads the calling-card PIN from the desktop keyring (Secret
Service) for the windows and for the headless monitor.")
# Qt's window system plugins are loaded at run time, so no library
# dependency names them.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "lumido (= ${PROJECT_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMIDO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps, package by package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Install below /usr with DESTDIR, so that files filled in at install time
# name the installed paths, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
