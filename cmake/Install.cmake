# `cmake --install` in the usual Linux places, and the Debian packages CPack makes from them:
#   lumafon            orvane, orvane-cli, lumafon-update, share/lumafon, desktop entry, icons, metainfo
#   libqlterminal0     libQLTerminal.so.0 (runtime)
#   libqlterminal-dev  headers, the unversioned link, qlterminal.pc and the CMake package config
#   lumafon-servers    the reference servers with their systemd units and /etc/lumafon defaults,
#                      lumafon-publish and the terminal library's command-line tools
include(GNUInstallDirs)

set(LUMAFON_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "where the servers' systemd units go (relative to the prefix, or absolute)")
# A prefix other than /usr keeps the programs finding the library beside them.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

set_target_properties(QLTerminal PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION 0)
install(TARGETS QLTerminal
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS QLTerminal
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/include/QLTerminal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/qlterminal DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
configure_file(${CMAKE_SOURCE_DIR}/packaging/qlterminal.pc.in ${CMAKE_BINARY_DIR}/packaging/qlterminal.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qlterminal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/QLTerminalConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_SOURCE_DIR}/packaging/QLTerminalConfig.cmake.in ${CMAKE_BINARY_DIR}/packaging/QLTerminalConfig.cmake
  @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QLTerminalConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/QLTerminalConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QLTerminal COMPONENT dev)

# Programs and their one-line summaries (for the manual pages made from --help).
set(client_programs orvane-cli lumafon-update)
set(server_programs lumafon-server quorlan-host quorlan-gateway quorlan-storage quorlan-relay lumafon-publish
    quorlan-file quorlan-phone quorlan-cabinet)
set(summary_orvane-cli "the Lumafon client without windows, driven from standard input")
set(summary_lumafon-update "the Lumafon online updater")
set(summary_lumafon-server "the Lumafon reference message server")
set(summary_quorlan-host "the terminal library's service host")
set(summary_quorlan-gateway "the telephone gateway terminal")
set(summary_quorlan-storage "the cabinet storage terminal")
set(summary_quorlan-relay "a relay terminal")
set(summary_lumafon-publish "makes an update server's signed file list")
set(summary_quorlan-file "sends and receives files over the terminal library")
set(summary_quorlan-phone "a net phone on the command line")
set(summary_quorlan-cabinet "works with the cabinet from the command line")

set(man_outputs)
foreach(program ${client_programs} ${server_programs})
  if(NOT TARGET ${program})
    continue()
  endif()
  if(program IN_LIST client_programs)
    set(component client)
  else()
    set(component servers)
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} "-DSUMMARY=${summary_${program}}"
            -DVERSION=${PROJECT_VERSION} -DOUT=${page} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Manual page of ${program}" VERBATIM)
  list(APPEND man_outputs ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(lumafon_man_pages ALL DEPENDS ${man_outputs})

# The desktop client and the data it reads.
if(TARGET orvane)
  install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  # The pages' web view, loaded by the client the first time it shows a page.
  if(TARGET orvane-webpages)
    install(TARGETS orvane-webpages LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lumafon COMPONENT client)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/orvane.1.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/man/orvane.1 > ${CMAKE_BINARY_DIR}/man/orvane.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/orvane.1 VERBATIM)
  add_custom_target(lumafon_orvane_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/orvane.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/orvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
endif()
if(LUMAFON_HAVE_QT)
  set(data_dir ${CMAKE_INSTALL_DATADIR}/lumafon)
  foreach(folder Back Face Images MobileSkins MySkins Pic Sound wav)
    install(DIRECTORY ${LUMAFON_PROGRAM_DIR}/${folder} DESTINATION ${data_dir} COMPONENT client)
  endforeach()
  install(FILES ${LUMAFON_PROGRAM_DIR}/History/History.xsl DESTINATION ${data_dir}/History COMPONENT client)
  install(FILES ${LUMAFON_PROGRAM_DIR}/nopic.bmp ${LUMAFON_PROGRAM_DIR}/ring.wav DESTINATION ${data_dir}
    COMPONENT client)
  # The deployment's files are the administrator's: they live in /etc/lumafon and the data folder
  # links to them, so the client reads them where it reads the rest.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/links)
  foreach(file lumafon.ini ServerIP.txt)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/config/${file} DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lumafon
      COMPONENT client)
    file(CREATE_LINK ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lumafon/${file} ${CMAKE_BINARY_DIR}/packaging/links/${file}
      SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/links/${file} DESTINATION ${data_dir} COMPONENT client)
  endforeach()
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/lumafon.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT client)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/lumafon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumafon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT client)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/io.lumafon.Lumafon.metainfo.xml
    ${CMAKE_BINARY_DIR}/packaging/io.lumafon.Lumafon.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/io.lumafon.Lumafon.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
endif()

# The servers: a unit, a system user and a default configuration each.
set(unit_lumafon-server "Lumafon message server")
set(unit_quorlan-host "Quorlan terminal service host")
set(unit_quorlan-gateway "Quorlan telephone gateway terminal")
set(unit_quorlan-storage "Quorlan cabinet storage terminal")
set(unit_quorlan-relay "Quorlan relay terminal")
set(sysusers "")
foreach(UNIT_NAME lumafon-server quorlan-host quorlan-gateway quorlan-storage quorlan-relay)
  set(UNIT_DESCRIPTION "${unit_${UNIT_NAME}}")
  set(UNIT_AFTER "")
  if(UNIT_NAME MATCHES "^quorlan-(gateway|storage|relay)$")
    set(UNIT_AFTER "quorlan-host.service")
  elseif(UNIT_NAME STREQUAL "lumafon-server")
    # A node on this machine's PostgreSQL or NATS starts after them (no effect where they are not).
    set(UNIT_AFTER "postgresql.service nats-server.service")
  endif()
  set(UNIT_ARGS "")
  if(UNIT_NAME STREQUAL "lumafon-server")
    set(UNIT_ARGS "--quiet")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/systemd/service.in ${CMAKE_BINARY_DIR}/packaging/${UNIT_NAME}.service
    @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${UNIT_NAME}.service DESTINATION ${LUMAFON_SYSTEMD_UNIT_DIR}
    COMPONENT servers)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/config/${UNIT_NAME}.conf
    DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lumafon COMPONENT servers)
  string(APPEND sysusers "u ${UNIT_NAME} - \"${UNIT_DESCRIPTION}\" /var/lib/${UNIT_NAME}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/lumafon-servers.sysusers "${sysusers}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/lumafon-servers.sysusers DESTINATION lib/sysusers.d
  RENAME lumafon-servers.conf COMPONENT servers)

include(Packaging)
