# Install layout and the Debian packages. The program directory is /opt/doorlock: the program
# keeps Option.ini, its daily logs and Client.mdb beside itself, so that directory is where a site's
# data lives. Paths are relative to the prefix ("/" by default) so that
# `cmake --install build --prefix /tmp/root` lays out /tmp/root/opt/doorlock for a look.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()
set(DOORLOCK_DIR "opt/doorlock")

install(TARGETS doorlock_program doorlock-client doorlock-db RUNTIME DESTINATION ${DOORLOCK_DIR}
        COMPONENT program)
install(PROGRAMS packaging/setup-db DESTINATION ${DOORLOCK_DIR} COMPONENT program)
install(FILES README.md DESTINATION ${DOORLOCK_DIR} COMPONENT program)
install(FILES packaging/doorlock.service DESTINATION lib/systemd/system COMPONENT program)
install(FILES packaging/doorlock.desktop DESTINATION usr/share/applications COMPONENT program)
install(FILES app/resources/doorlock.png DESTINATION usr/share/icons/hicolor/48x48/apps
        COMPONENT program)

install(TARGETS V9rf v9rf-sim
        RUNTIME DESTINATION ${DOORLOCK_DIR} COMPONENT simulator
        LIBRARY DESTINATION ${DOORLOCK_DIR} COMPONENT simulator)

# The tools are reachable on PATH through links into the program directory.
set(LINK_DIR ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${LINK_DIR})
foreach(tool doorlock-client doorlock-db v9rf-sim)
  file(CREATE_LINK /${DOORLOCK_DIR}/${tool} ${LINK_DIR}/${tool} SYMBOLIC)
endforeach()
install(FILES ${LINK_DIR}/doorlock-client ${LINK_DIR}/doorlock-db DESTINATION usr/bin
        COMPONENT program)
install(FILES ${LINK_DIR}/v9rf-sim DESTINATION usr/bin COMPONENT simulator)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME doorlock)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane support <support@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hotel door-lock interface for front-desk clients")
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
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "Hotel door-lock interface\n Serves front-desk clients over TCP: issues, reads and erases guest key cards\n through the card encoder maker's library, with an operator window, settings in\n Option.ini, a daily log and a record database.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME doorlock-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "doorlock (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "Card encoder simulator for the hotel door-lock interface\n A stand-in for the encoder maker's library (libV9rf.so) with a control tool,\n for testing a front-desk system without hardware. Not for sites with an encoder.")

include(CPack)
