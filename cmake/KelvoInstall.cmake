# Install rules and the Debian package. The program expects its library, media module, help and
# sounds beside itself, so all of it goes into one directory, <prefix>/lib/kelvo; the two commands
# a user types are symbolic links to it in <prefix>/bin (the program finds its directory through
# /proc/self/exe, which names the file the link points to).
# Not CMAKE_INSTALL_LIBDIR: Debian's multiarch lib/x86_64-linux-gnu/kelvo would do as well, but one
# plain place is what the README and the links name.
set(KELVO_INSTALL_DIR lib/kelvo)

install(TARGETS Kelvo kelvo-help kelvo-relay-sim RUNTIME DESTINATION ${KELVO_INSTALL_DIR})
install(TARGETS KelvoLink LIBRARY DESTINATION ${KELVO_INSTALL_DIR} NAMELINK_SKIP)
# Loaded by the program at its first sound; dpkg-shlibdeps finds the sound libraries through it.
install(TARGETS KelvoMedia LIBRARY DESTINATION ${KELVO_INSTALL_DIR})
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/help.html ${KELVO_ALARM_SOUND_FILES}
  DESTINATION ${KELVO_INSTALL_DIR})

foreach(link kelvo:Kelvo kelvo-relay-sim:kelvo-relay-sim)
  string(REPLACE ":" ";" pair ${link})
  list(GET pair 0 name)
  list(GET pair 1 target)
  set(made ${CMAKE_BINARY_DIR}/install-links/${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ../${KELVO_INSTALL_DIR}/${target} ${made} SYMBOLIC)
  install(FILES ${made} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# What Debian asks of every package: the copyright file and the changelog, compressed as
# dpkg expects (gzip -9, no name or time stamp, so that equal sources give equal packages).
set(KELVO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/log/debian)
set(KELVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvo)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVO_DEBIAN_DIR}/changelog)
execute_process(COMMAND gzip -9nc ${KELVO_DEBIAN_DIR}/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${KELVO_DEBIAN_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${KELVO_DOC_DIR})
install(FILES ${KELVO_DEBIAN_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME kelvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "Kelvo")
set(CPACK_PACKAGE_CONTACT "Kelvo maintainers <maintainers@users.noreply.c-seed-23a8b5b9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor and configure the Kelvo temperature relay")
set(CPACK_PACKAGE_DESCRIPTION "Kelvo watches and configures a four-sensor digital temperature relay
over a serial line as a Modbus RTU master. The package holds the program, its
link library, its manual, its alarm sounds and the relay simulator
kelvo-relay-sim.
.
It also holds kelvo-log, which polls the relays of a line without a desktop,
keeps their history and serves a status page and Prometheus metrics, with two
systemd units, neither enabled: kelvo-log.service for a single line and
kelvo-log@.service for one instance per line; and kelvo-scan, which finds at
which address, speed, parity and stop bits the relays of a line answer.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelvo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A package for users: the debugging information stays in the build directory.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps looks up libraries of the package itself in these directories.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Loaded, not linked, so dpkg-shlibdeps cannot see them: Qt's window-system plugins,
# xdg-open for documents named as alarm applications, and the Chart.js that kelvo-log's status
# page serves from where Debian installs it. adduser makes kelvo-log's system user where
# systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils, libjs-chart.js, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, fonts-dejavu-core | fonts-liberation")
# Makes the system user of kelvo-log's services; stops and disables them before removal; a purge
# removes their history.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELVO_DEBIAN_DIR}/postinst ${KELVO_DEBIAN_DIR}/prerm
  ${KELVO_DEBIAN_DIR}/postrm)
include(CPack)

# What the main job runs: the program with what it loads and opens beside it (library, media
# module, help viewer and manual, alarm sounds), and the relay simulator.
add_custom_target(runnable DEPENDS Kelvo KelvoLink KelvoMedia kelvo-help kelvo-relay-sim alarm_sounds
  kelvo_help_manual)
# Everything the install rules take from the build, for scripts that build only what they install
# (the package check) rather than every test.
add_custom_target(installable DEPENDS runnable desktop_icons)
if(TARGET kelvo-log)
  add_dependencies(installable kelvo-log)
endif()
if(TARGET kelvo-scan)
  add_dependencies(installable kelvo-scan)
endif()
