# Installs the man page and the dated outdial tables beside the morvex binary (installed by
# src/driver/CMakeLists.txt) and packs both into a Debian package:
#     cmake --install <build> --prefix <dir>
#     cd <build> && cpack -G DEB
# Included at the end of the top-level CMakeLists.txt.

include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/doc/morvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The dated tables, for --table.
file(GLOB morvex_tables ${PROJECT_SOURCE_DIR}/data/*.table)
install(FILES ${morvex_tables} DESTINATION ${CMAKE_INSTALL_DATADIR}/morvex)

set(CPACK_PACKAGE_NAME morvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "morvex reads a BBS listing in the layout of the PCB Worldwide Listing, picks out the boards that PC Pursuit outdial cities reach and writes a reformatted board list or the directory files of the Adial autodialer.")
set(MORVEX_PACKAGE_MAINTAINER "morvex maintainers <morvex@localhost>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${MORVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps names the ncurses/tinfo runtime the binary links; without
# it, name the one Debian ships.
find_program(MORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MORVEX_DPKG_SHLIBDEPS AND EXISTS "${MORVEX_DPKG_SHLIBDEPS}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6, libc6, libstdc++6")
endif()

set(CPACK_GENERATOR DEB)

include(CPack)
