# Installs the man page, the dated outdial tables and the package's
# documents beside the morvex binary (installed by src/driver/CMakeLists.txt)
# and packs them into a Debian package; tools/package.sh builds it and runs
# lintian on it:
#     cmake --install <build> --prefix <dir>
#     cd <build> && cpack -G DEB
# Included at the end of the top-level CMakeLists.txt. Files installed to
# ${CMAKE_INSTALL_DATADIR}/morvex go into the package as they are.

# Who answers for the package: set at configure time, else taken from the
# DEBFULLNAME and DEBEMAIL of the one who configures, as Debian's tools do,
# else a placeholder that lintian accepts, so that a bare machine (CI) can
# still make a package; tools/package.sh says when it took the placeholder.
set(MORVEX_PACKAGE_PLACEHOLDER "morvex maintainers <maintainers@morvex.example.org>")
set(morvex_maintainer_default "${MORVEX_PACKAGE_PLACEHOLDER}")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(morvex_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(MORVEX_PACKAGE_MAINTAINER "${morvex_maintainer_default}"
    CACHE STRING "Maintainer of the Debian package: \"Full Name <address>\"")
if(MORVEX_PACKAGE_MAINTAINER STREQUAL "")
  set(MORVEX_PACKAGE_MAINTAINER "${MORVEX_PACKAGE_PLACEHOLDER}")
endif()
if(NOT MORVEX_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "MORVEX_PACKAGE_MAINTAINER is \"${MORVEX_PACKAGE_MAINTAINER}\": "
                      "write it as \"Full Name <address>\"")
endif()
set(MORVEX_COPYRIGHT_HOLDER "the morvex authors" CACHE STRING "Named in the copyright file")
# The license of the sources: a LICENSE file at the top, when there is one.
set(MORVEX_LICENSE_NAME "" CACHE STRING "Short name of the license (as in DEP-5)")
set(MORVEX_LICENSE_FILE "${PROJECT_SOURCE_DIR}/LICENSE" CACHE FILEPATH "Text of the license")

# The man page and the changelog go compressed, as Debian wants them; -n
# leaves out the time, so the same sources give the same bytes.
find_program(MORVEX_GZIP gzip REQUIRED)
set(morvex_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
set(morvex_changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${morvex_changelog} @ONLY)
add_custom_command(OUTPUT ${morvex_changelog_gz}
  COMMAND ${MORVEX_GZIP} -9nc ${morvex_changelog} > ${morvex_changelog_gz}
  DEPENDS ${morvex_changelog} VERBATIM)
add_custom_target(morvex_documents ALL DEPENDS ${morvex_changelog_gz})

# DEP-5 copyright file: the license's text as paragraph lines, each behind
# a space and a blank line as " .".
if(EXISTS "${MORVEX_LICENSE_FILE}")
  file(READ "${MORVEX_LICENSE_FILE}" morvex_license)
  if(MORVEX_LICENSE_NAME STREQUAL "")
    message(FATAL_ERROR "Name the license of ${MORVEX_LICENSE_FILE} in MORVEX_LICENSE_NAME")
  endif()
else()
  set(morvex_license "No license has been granted for these sources: all rights reserved.\n")
  set(MORVEX_LICENSE_NAME "other")
endif()
string(REGEX REPLACE "\n+$" "" morvex_license "${morvex_license}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" morvex_license "${morvex_license}")
string(REGEX REPLACE "\n" "\n " MORVEX_LICENSE_TEXT " ${morvex_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

# The man page names the folder of the installed tables, which is known for
# sure only when installing (cmake --install --prefix DIR, CPack's /usr): the
# page is filled in and compressed then, by cmake/man_page.cmake, with the
# data folder under the prefix of that install.
set(morvex_man_page ${PROJECT_BINARY_DIR}/installed/morvex.1)
# A copy for reading in the build tree (man -l build/morvex.1), which names
# the folders that the build's own program looks in.
file(RELATIVE_PATH morvex_bin_to_tables ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/morvex)
if(WIN32)
  set(morvex_bin_to_tables .)
endif()
cmake_path(ABSOLUTE_PATH morvex_bin_to_tables BASE_DIRECTORY ${PROJECT_BINARY_DIR} NORMALIZE
           OUTPUT_VARIABLE morvex_build_tables)
set(MAN_TABLES ${morvex_build_tables})
set(MAN_SEARCHED "\\fI${morvex_bin_to_tables}\\fP from the program's own directory (here \\fI${morvex_build_tables}\\fP)")
if(MORVEX_BUILD_TREE_TABLES)
  set(MAN_TABLES ${PROJECT_SOURCE_DIR}/data)
  string(APPEND MAN_SEARCHED ", then, for the program of this build tree, \\fI${MAN_TABLES}\\fP")
endif()
set(MAN_IN ${PROJECT_SOURCE_DIR}/doc/morvex.1)
set(MAN_OUT ${PROJECT_BINARY_DIR}/morvex.1)
include(${PROJECT_SOURCE_DIR}/cmake/man_page.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MAN_IN}
                                                               ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake)
unset(MAN_TABLES)
unset(MAN_SEARCHED)
install(CODE "
  set(MAN_TABLES \"${CMAKE_INSTALL_DATADIR}/morvex\")
  if(NOT IS_ABSOLUTE \"\${MAN_TABLES}\")
    set(MAN_TABLES \"\${CMAKE_INSTALL_PREFIX}/\${MAN_TABLES}\")
  endif()
  set(MAN_IN \"${PROJECT_SOURCE_DIR}/doc/morvex.1\")
  set(MAN_OUT \"${morvex_man_page}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/man_page.cmake\")
  execute_process(COMMAND \"${MORVEX_GZIP}\" -9nc \"${morvex_man_page}\"
                  OUTPUT_FILE \"${morvex_man_page}.gz\" RESULT_VARIABLE morvex_gzip_status)
  if(NOT morvex_gzip_status EQUAL 0)
    message(FATAL_ERROR \"gzip ${morvex_man_page}: \${morvex_gzip_status}\")
  endif()
")
install(FILES ${morvex_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${morvex_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The dated tables, for --table.
file(GLOB morvex_tables ${PROJECT_SOURCE_DIR}/data/*.table)
install(FILES ${morvex_tables} DESTINATION ${CMAKE_INSTALL_DATADIR}/morvex)

set(CPACK_PACKAGE_NAME morvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Debian's form: CPack writes the summary, then these lines of the long
# description (fewer than 80 characters each) with a space in front.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "morvex reads a BBS listing in the layout of the PCB Worldwide Listing and
picks out the boards that a PC Pursuit outdial city reaches at the price of
a local call. It writes them as a reformatted board list, with the fields
and their order chosen by a short parameter string, or as records for the
dialling directory of the Adial autodialer.")
set(CPACK_PACKAGE_CONTACT "${MORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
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
