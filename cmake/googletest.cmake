# GoogleTest for the tests. A native build uses the installed library; a
# cross build has none for its target and builds Debian's copy of the
# sources (libgtest-dev puts them in /usr/src/googletest) with the cross
# compiler, without this project's warning options and quiet about its own.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(TILDRA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built for a cross target")
if(NOT EXISTS ${TILDRA_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "a cross build needs the GoogleTest sources in ${TILDRA_GTEST_SOURCE_DIR} (libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TILDRA_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "-w")
