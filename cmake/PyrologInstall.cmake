# Installing like a desktop program (cmake --install) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS pyrolog pyrolog-cli pyrolog-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/install/pyrolog.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/install/pyrolog.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME pyrolog)
set(CPACK_PACKAGE_VENDOR "Pyrolog")
set(CPACK_PACKAGE_CONTACT "Pyrolog maintainers <pyrolog@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operate optical temperature probes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Pyrolog)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/pyrolog")
# The libraries' packages (Qt and the rest) from what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pyrolog connects to optical (radiation) temperature probes on serial ports or\n network multiplexers, shows their readings live, records and exports them, and\n edits the probes' parameters. Includes pyrolog-cli and the stand-in device\n player pyrolog-sim.")
include(CPack)
