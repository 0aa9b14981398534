# Install rules and the Debian package. `cpack -G DEB` in a build folder makes
# orvane_<version>_amd64.deb from what `cmake --install` lays out below /usr:
#
#   /usr/lib/orvane/OrvaneClient.app/        the client bundle, the updater bundle inside it
#   /usr/bin/OrvaneClient, orvane-client     links to the client's program
#   /usr/bin/OrvaneUpdater                   link to the embedded updater's program
#   /usr/bin/orvane-cli                      link to the command-line front end, which lives in
#                                            the client bundle's Contents/MacOS: there it finds the
#                                            bundle's CA file and the client, as the client does
#   /etc/orvane/orvane.conf                  the settings, every one commented out (a conffile)
#   /usr/share/{applications,metainfo,icons,man,bash-completion,doc/orvane}
#
# The bundle's CA file is ORVANE_ROOT_CA_FILE when the build was given one; otherwise it is a
# link to the system's CA bundle (the ca-certificates package keeps it current).
# The ThreadSanitizer build runs threaded tests only: no package is made from it.
if(ORVANE_TSAN OR NOT TARGET OrvaneClient OR NOT TARGET OrvaneUpdater OR NOT TARGET orvane-cli)
  return()
endif()

set(ORVANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(ORVANE_INSTALL_BUNDLE lib/orvane/OrvaneClient.app)
set(ORVANE_INSTALL_UPDATER ${ORVANE_INSTALL_BUNDLE}/Contents/Resources/OrvaneUpdater.app)

# The bundles as the build lays them out, with their programs installed as targets (so that
# packaging strips them).
install(DIRECTORY ${ORVANE_CLIENT_BUNDLE}/ DESTINATION ${ORVANE_INSTALL_BUNDLE}
        USE_SOURCE_PERMISSIONS
        REGEX "/Contents/MacOS$" EXCLUDE
        REGEX "/Contents/Resources/OrvaneUpdater\\.app$" EXCLUDE)
install(TARGETS OrvaneClient RUNTIME DESTINATION ${ORVANE_INSTALL_BUNDLE}/Contents/MacOS)
install(DIRECTORY ${CMAKE_BINARY_DIR}/OrvaneUpdater.app/ DESTINATION ${ORVANE_INSTALL_UPDATER}
        USE_SOURCE_PERMISSIONS
        REGEX "/Contents/MacOS$" EXCLUDE)
install(TARGETS OrvaneUpdater RUNTIME DESTINATION ${ORVANE_INSTALL_UPDATER}/Contents/MacOS)
install(TARGETS orvane-cli RUNTIME DESTINATION ${ORVANE_INSTALL_BUNDLE}/Contents/MacOS)
if(NOT ORVANE_ROOT_CA_FILE)
  foreach(resources ${ORVANE_INSTALL_BUNDLE}/Contents/Resources ${ORVANE_INSTALL_UPDATER}/Contents/Resources)
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${resources}\")
      file(CREATE_LINK /etc/ssl/certs/ca-certificates.crt
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${resources}/rootCA.pem\" SYMBOLIC)")
  endforeach()
endif()
# Links in /usr/bin, relative so the tree can be unpacked anywhere.
foreach(link_and_target
    "OrvaneClient|../lib/orvane/OrvaneClient.app/Contents/MacOS/OrvaneClient"
    "orvane-client|../lib/orvane/OrvaneClient.app/Contents/MacOS/OrvaneClient"
    "orvane-cli|../lib/orvane/OrvaneClient.app/Contents/MacOS/orvane-cli"
    "OrvaneUpdater|../lib/orvane/OrvaneClient.app/Contents/Resources/OrvaneUpdater.app/Contents/MacOS/OrvaneUpdater")
  string(REPLACE "|" ";" pair "${link_and_target}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ${target} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${link}\" SYMBOLIC)")
endforeach()

# The settings file documents every setting with this build's value. Its place is absolute: stage
# a plain `cmake --install` with DESTDIR.
configure_file(${ORVANE_PACKAGING_DIR}/orvane.conf.in ${CMAKE_BINARY_DIR}/packaging/orvane.conf @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/orvane.conf DESTINATION /etc/orvane)

# Desktop integration.
install(FILES ${ORVANE_PACKAGING_DIR}/com.zeq.orvane.desktop DESTINATION share/applications)
install(FILES ${ORVANE_PACKAGING_DIR}/com.zeq.orvane.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${ORVANE_PACKAGING_DIR}/icons/com.zeq.orvane-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.zeq.orvane.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/client/Orvane.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME com.zeq.orvane.svg)
install(FILES ${ORVANE_PACKAGING_DIR}/orvane-cli.bash-completion
        DESTINATION share/bash-completion/completions RENAME orvane-cli)

# Manual pages, compressed as Debian wants them; orvane-cli's comes from its own --help.
find_program(ORVANE_HELP2MAN help2man)
find_program(ORVANE_GZIP gzip REQUIRED)
set(ORVANE_MAN_DIR ${CMAKE_BINARY_DIR}/packaging/man)
set(ORVANE_MAN_PAGES ${ORVANE_MAN_DIR}/OrvaneClient.1.gz ${ORVANE_MAN_DIR}/orvane-client.1.gz
    ${ORVANE_MAN_DIR}/OrvaneUpdater.1.gz)
foreach(page OrvaneClient orvane-client OrvaneUpdater)
  add_custom_command(OUTPUT ${ORVANE_MAN_DIR}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_MAN_DIR}
    COMMAND ${ORVANE_GZIP} -9n -c ${ORVANE_PACKAGING_DIR}/man/${page}.1 > ${ORVANE_MAN_DIR}/${page}.1.gz
    DEPENDS ${ORVANE_PACKAGING_DIR}/man/${page}.1 VERBATIM)
endforeach()
if(ORVANE_HELP2MAN)
  add_custom_command(OUTPUT ${ORVANE_MAN_DIR}/orvane-cli.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_MAN_DIR}
    COMMAND ${ORVANE_PACKAGING_DIR}/make-manpage $<TARGET_FILE:orvane-cli> ${PROJECT_VERSION}
            ${ORVANE_MAN_DIR}/orvane-cli.1.gz
    DEPENDS orvane-cli ${ORVANE_PACKAGING_DIR}/make-manpage VERBATIM)
  list(APPEND ORVANE_MAN_PAGES ${ORVANE_MAN_DIR}/orvane-cli.1.gz)
else()
  message(STATUS "help2man not found: the package is built without orvane-cli's manual page")
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${ORVANE_GZIP} -9n -c ${ORVANE_PACKAGING_DIR}/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${ORVANE_PACKAGING_DIR}/changelog VERBATIM)
# Part of every build: cheap, and the install rules need them.
add_custom_target(orvane_packaging_files ALL DEPENDS ${ORVANE_MAN_PAGES} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${ORVANE_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${ORVANE_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/orvane)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Orvane developers <dev@orvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane developers <dev@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Orvane game store")
# CPack puts the summary first and indents these lines itself; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane signs you in to the store, shows a game's page, and installs, updates,
verifies and starts the game. Interrupted downloads resume where they stopped
and every file is checked before it is used.

The package holds the desktop client with its updater, and orvane-cli, the
same engine for the command line and for scripts.")
# Not "games": that section is for packages whose programs are games themselves (in /usr/games).
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the libraries: the updater unpacks with unzip, and the CA link needs the system bundle.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip")
if(NOT ORVANE_ROOT_CA_FILE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ca-certificates")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${ORVANE_PACKAGING_DIR}/conffiles ${CMAKE_BINARY_DIR}/packaging/control/conffiles COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/control/conffiles)
include(CPack)
