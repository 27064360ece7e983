# Debian packages, one per install component: cpack -G DEB --config build/<preset>/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumafon)
set(CPACK_PACKAGE_VENDOR "Lumafon")
set(CPACK_PACKAGE_CONTACT "Lumafon developers <dev@lumafon.io>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client runtime dev servers)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds libQLTerminal.so.0 in the runtime package's tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/lumafon-${PROJECT_VERSION}.0-Linux/runtime/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME lumafon)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "desktop communication client for teams
Contacts and presence, chat with receipts and history, peer-to-peer files,
audio and video, and a net phone with dial pad and call log, for teams.
Includes orvane (Qt), orvane-cli (headless) and lumafon-update.")
set(CPACK_COMPONENT_CLIENT_DEPENDS runtime)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/client/conffiles "/etc/lumafon/lumafon.ini\n/etc/lumafon/ServerIP.txt\n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/debian/client/conffiles)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqlterminal0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "terminal library of the Lumafon suite
Reliable UDP transport with NAT traversal and relays, file service, cabinet
and net-phone engine, with a C interface.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/runtime/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqlterminal-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "terminal library of the Lumafon suite (development files)
C headers, pkg-config file (qlterminal) and CMake package (QLTerminal) of
the Lumafon terminal library.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)

set(CPACK_DEBIAN_SERVERS_PACKAGE_NAME lumafon-servers)
set(CPACK_DEBIAN_SERVERS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVERS_DESCRIPTION "reference servers of the Lumafon suite
lumafon-server (the message server), quorlan-host (the terminal library's
service host), the telephone gateway, cabinet storage and relay terminals,
each with a systemd unit, plus lumafon-publish and command-line tools.")
set(CPACK_COMPONENT_SERVERS_DEPENDS runtime)
set(CPACK_DEBIAN_SERVERS_PACKAGE_DEPENDS "adduser")
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/servers-postinst ${CMAKE_BINARY_DIR}/packaging/debian/postinst COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/servers-postrm ${CMAKE_BINARY_DIR}/packaging/debian/postrm COPYONLY)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/conffiles
  "/etc/lumafon/lumafon-server.conf\n/etc/lumafon/quorlan-host.conf\n/etc/lumafon/quorlan-gateway.conf\n"
  "/etc/lumafon/quorlan-storage.conf\n/etc/lumafon/quorlan-relay.conf\n")
set(CPACK_DEBIAN_SERVERS_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/debian/postinst ${CMAKE_BINARY_DIR}/packaging/debian/postrm
    ${CMAKE_BINARY_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_SERVERS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's copyright and changelog.
foreach(pair client=lumafon runtime=libqlterminal0 dev=libqlterminal-dev servers=lumafon-servers)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 PKG)
  set(VERSION ${PROJECT_VERSION}.0)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian
    @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian VERBATIM)
  list(APPEND changelogs ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
                ${CMAKE_BINARY_DIR}/packaging/doc/${PKG}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/../${PKG} COMPONENT ${component})
endforeach()
add_custom_target(lumafon_changelogs ALL DEPENDS ${changelogs})

include(CPack)
