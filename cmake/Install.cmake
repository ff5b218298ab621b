# Install layout and the Debian packages. The programs and libraries are root's and read-only in
# /opt/doorlock, the simulator's in /opt/doorlock-sim (never where an administrator puts the
# maker's library, which the program looks for beside itself); what the program writes lives where the file-system hierarchy puts it: settings
# and Client.mdb in /var/lib/doorlock, the daily logs in /var/log/doorlock (made by setup-data at
# install, kept by the tmpfiles rule). The package installs the builds from installed/, which find
# those places relative to their own directory. Paths are relative to the prefix ("/" by default)
# so that `cmake --install build --prefix /tmp/root` lays out /tmp/root/opt/doorlock for a look.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()
set(DOORLOCK_DIR "opt/doorlock")
set(SIM_DIR "opt/doorlock-sim")
set(DOC_DIR "usr/share/doc")

install(TARGETS doorlock_installed doorlock-client doorlock-db RUNTIME DESTINATION ${DOORLOCK_DIR}
        COMPONENT program)
install(PROGRAMS packaging/setup-data DESTINATION ${DOORLOCK_DIR} COMPONENT program)
# The encoder hosts that serve a maker's Windows DLL under Wine (EncoderLibrary=...dll).
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/v9rf-host32.exe
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/v9rf-host64.exe
        DESTINATION ${DOORLOCK_DIR} COMPONENT program)
install(FILES packaging/doorlock.service DESTINATION lib/systemd/system COMPONENT program)
install(FILES packaging/doorlock.tmpfiles DESTINATION usr/lib/tmpfiles.d RENAME doorlock.conf
        COMPONENT program)
install(FILES packaging/doorlock.desktop DESTINATION usr/share/applications COMPONENT program)
install(FILES app/resources/doorlock.png DESTINATION usr/share/icons/hicolor/48x48/apps
        COMPONENT program)

# The installed program uses the simulator only where Option.ini names it:
# EncoderLibrary=/opt/doorlock-sim/libV9rf.so.
install(TARGETS V9rf_installed v9rf-sim_installed
        RUNTIME DESTINATION ${SIM_DIR} COMPONENT simulator
        LIBRARY DESTINATION ${SIM_DIR} COMPONENT simulator)

# The tools are reachable on PATH through links into the program directory.
set(LINK_DIR ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${LINK_DIR})
foreach(tool doorlock doorlock-client doorlock-db)
  file(CREATE_LINK /${DOORLOCK_DIR}/${tool} ${LINK_DIR}/${tool} SYMBOLIC)
endforeach()
file(CREATE_LINK /${SIM_DIR}/v9rf-sim ${LINK_DIR}/v9rf-sim SYMBOLIC)
install(FILES ${LINK_DIR}/doorlock ${LINK_DIR}/doorlock-client ${LINK_DIR}/doorlock-db
        DESTINATION usr/bin COMPONENT program)
install(FILES ${LINK_DIR}/v9rf-sim DESTINATION usr/bin COMPONENT simulator)

# Each package's copyright, changelog (compressed as Debian keeps it) and lint overrides; the
# documents an administrator reads with the program's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT CHANGELOG_TOP MATCHES "^doorlock \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with version ${PROJECT_VERSION}")
endif()
set(PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${PACKAGE_FILES})
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${PACKAGE_FILES}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog)
foreach(component program simulator)
  set(package doorlock)
  if(component STREQUAL simulator)
    set(package doorlock-sim)
  endif()
  install(FILES packaging/copyright ${PACKAGE_FILES}/changelog.gz DESTINATION ${DOC_DIR}/${package}
          COMPONENT ${component})
  install(FILES packaging/lintian/${package} DESTINATION usr/share/lintian/overrides
          COMPONENT ${component})
endforeach()
install(FILES README.md docs/OPERATIONS.md docs/PROTOCOL.md DESTINATION ${DOC_DIR}/doorlock
        COMPONENT program)

# Manual pages, compressed as Debian keeps them: the program's in section 8, the tools' in 1.
file(MAKE_DIRECTORY ${PACKAGE_FILES}/man)
foreach(page doorlock.8 doorlock-client.1 doorlock-db.1 v9rf-sim.1)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/man/${page}
                  OUTPUT_FILE ${PACKAGE_FILES}/man/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/man/${page})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(component program)
  if(page STREQUAL v9rf-sim.1)
    set(component simulator)
  endif()
  install(FILES ${PACKAGE_FILES}/man/${page}.gz DESTINATION usr/share/man/man${section}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME doorlock)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane support <support@corvane.invalid>")
# Each package's Description is its own: a synopsis line, then the long text (no shared summary
# that CPack would put above both).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME doorlock)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "adduser, debconf (>= 0.5) | debconf-2.0")
# Only a maker's Windows DLL needs Wine (and wine32 for the usual 32-bit one).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "wine")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "hotel door-lock interface for front-desk clients\nServes the front-desk clients of a hotel management suite over TCP: issues,\nreads and erases guest key cards through the card encoder maker's library.\nRuns as a systemd service or with an operator window, and keeps its settings\nin Option.ini, a daily log and a record database of the cards issued.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/config ${PROJECT_SOURCE_DIR}/packaging/templates
    ${PROJECT_SOURCE_DIR}/packaging/preinst ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME doorlock-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "doorlock (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "card encoder simulator for the hotel door-lock interface\nA stand-in for the encoder maker's library (libV9rf.so) with a control tool,\nfor testing a front-desk system without hardware. Installed in\n/opt/doorlock-sim, it is used only where Option.ini names it\n(EncoderLibrary=/opt/doorlock-sim/libV9rf.so): cards it issues open no door.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/sim/postrm)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
