# What `cmake --install` puts where (GNUInstallDirs under the prefix), for a
# source install and for the Debian packages alike:
#   bin/        tovra, tovractl, tovra-tunneld
#   the system unit folder pkg-config's systemd names: the service and socket
#   the sysusers folder: the tovra group
#   share/applications, share/metainfo, share/icons/hicolor: the desktop entry,
#     the AppStream metainfo, the application icon (SVG and PNGs) and the
#     tray's two status pictures
#   share/man, share/bash-completion: manual pages and completion
#   share/doc/tovra, share/doc/tovra-tunneld: the documents and licence notices
include(GNUInstallDirs)
find_package(PkgConfig QUIET)

# A folder pkg-config names (the system's own, such as /lib/systemd/system,
# stays absolute: stage an install with DESTDIR), made relative when it lies
# under the prefix; `fallback` without pkg-config.
function(tovra_pkgconfig_folder variable module pcvariable fallback)
    set(folder "")
    if(PKG_CONFIG_FOUND)
        pkg_get_variable(folder ${module} ${pcvariable})
    endif()
    if(folder STREQUAL "")
        set(folder ${fallback})
    elseif(folder MATCHES "^${CMAKE_INSTALL_PREFIX}/(.*)$")
        set(folder ${CMAKE_MATCH_1})
    endif()
    set(${variable} ${folder} CACHE STRING "Install folder from pkg-config ${module} ${pcvariable}")
endfunction()
tovra_pkgconfig_folder(TOVRA_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir lib/systemd/system)
tovra_pkgconfig_folder(TOVRA_SYSUSERS_DIR systemd sysusersdir lib/sysusers.d)
tovra_pkgconfig_folder(TOVRA_BASH_COMPLETION_DIR bash-completion completionsdir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(tovra_app_id app.tovra.Tovra)
set(tovra_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
set(tovra_generated ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS tovra tovractl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    install(TARGETS tovra-tunneld RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
    # The unit starts the binary where this install puts it: the prefix is
    # the one `cmake --install --prefix` gives, known only then.
    install(CODE "
        file(READ \"${tovra_linux}/tovra-tunneld.service\" unit)
        string(REPLACE \"/usr/bin/tovra-tunneld\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tovra-tunneld\" unit \"\${unit}\")
        file(WRITE \"${tovra_generated}/tovra-tunneld.service\" \"\${unit}\")" COMPONENT service)
    install(FILES ${tovra_generated}/tovra-tunneld.service ${tovra_linux}/tovra-tunneld.socket
            DESTINATION ${TOVRA_SYSTEMD_UNIT_DIR} COMPONENT service)
    install(FILES ${tovra_linux}/tovra.sysusers RENAME tovra.conf DESTINATION ${TOVRA_SYSUSERS_DIR} COMPONENT service)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tunnel-protocol.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovra-tunneld COMPONENT service)

    # Manual pages carry the version.
    foreach(page tovra.1 tovractl.1 tovra-tunneld.8)
        configure_file(${tovra_linux}/man/${page} ${tovra_generated}/man/${page} @ONLY)
    endforeach()
    install(FILES ${tovra_generated}/man/tovra.1 ${tovra_generated}/man/tovractl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
    install(FILES ${tovra_generated}/man/tovra-tunneld.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT service)
    install(FILES ${tovra_linux}/completion/tovra ${tovra_linux}/completion/tovractl
            DESTINATION ${TOVRA_BASH_COMPLETION_DIR} COMPONENT client)

    install(FILES ${tovra_linux}/${tovra_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
    configure_file(${tovra_linux}/${tovra_app_id}.metainfo.xml ${tovra_generated}/${tovra_app_id}.metainfo.xml @ONLY)
    install(FILES ${tovra_generated}/${tovra_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)

    # The application icon: the SVG, and PNGs drawn from it for docks and
    # menus that take no SVG. The tray's pictures as status icons.
    set(tovra_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/tovra.svg RENAME ${tovra_app_id}.svg
            DESTINATION ${tovra_icons}/scalable/apps COMPONENT client)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/tray-green.svg RENAME ${tovra_app_id}-connected.svg
            DESTINATION ${tovra_icons}/scalable/status COMPONENT client)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/tray-red.svg RENAME ${tovra_app_id}-disconnected.svg
            DESTINATION ${tovra_icons}/scalable/status COMPONENT client)
    find_program(TOVRA_RSVG_CONVERT rsvg-convert REQUIRED)
    set(tovra_icon_pngs "")
    foreach(size 16 24 32 48 64 128 256 512)
        set(png ${tovra_generated}/icons/${size}/${tovra_app_id}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${tovra_generated}/icons/${size}
            COMMAND ${TOVRA_RSVG_CONVERT} -w ${size} -h ${size} ${PROJECT_SOURCE_DIR}/assets/tovra.svg -o ${png}
            DEPENDS ${PROJECT_SOURCE_DIR}/assets/tovra.svg
            VERBATIM)
        list(APPEND tovra_icon_pngs ${png})
        install(FILES ${png} DESTINATION ${tovra_icons}/${size}x${size}/apps COMPONENT client)
    endforeach()
    add_custom_target(tovra_icons ALL DEPENDS ${tovra_icon_pngs})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/ru-cidr-list.md
              ${PROJECT_SOURCE_DIR}/docs/third-party-notices.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovra COMPONENT client)
