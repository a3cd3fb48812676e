# GoogleTest built from its sources (Debian's googletest package puts them
# in /usr/src/googletest), for a build whose compiler has no libgtest, such
# as the MinGW-w64 cross-build; gives the targets find_package(GTest) would.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${MORVEX_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own CMakeLists names them GTest::gtest and GTest::gtest_main since 1.11.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
