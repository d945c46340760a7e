# The program tests of this machine's build, pointed at the .exe files of the
# Windows build (TILDRA_WINDOWS_PROGRAM_DIR) and run under Wine: the whole of
# cli_tests and the program cases of damage_tests with the system's code page
# 1252, then the cases of messages and names again with the Japanese code
# page 932. One Wine server lives for the whole run.

find_program(TILDRA_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(TILDRA_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(NOT TILDRA_WINE OR NOT TILDRA_WINESERVER)
  message(FATAL_ERROR "testing the Windows programs needs Wine (Debian package wine64)")
endif()
set(TILDRA_WINE_PREFIX "${CMAKE_CURRENT_BINARY_DIR}/wine-prefix")
set(TILDRA_WINE_LOCALES "${CMAKE_CURRENT_BINARY_DIR}/locales")
set(wine_dir "${CMAKE_CURRENT_BINARY_DIR}/wine")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_env.sh.in ${wine_dir}/wine_env.sh @ONLY)
foreach(script run_program wine_session)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.sh ${wine_dir}/${script} COPYONLY)
endforeach()

foreach(target cli_tests damage_tests)
  target_compile_definitions(${target} PRIVATE
    TILDRA_WINDOWS_PROGRAMS TILDRA_PROGRAM_LAUNCHER="${wine_dir}/run_program")
endforeach()

add_test(NAME wine_session_start COMMAND ${wine_dir}/wine_session start)
add_test(NAME wine_session_stop COMMAND ${wine_dir}/wine_session stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine)

gtest_discover_tests(cli_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
  PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT TILDRA_WINDOWS_CODE_PAGE=1252)
# The in-memory cases code with this machine's build of the library, which
# the main build tests already.
gtest_discover_tests(damage_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-*InMemory*"
  PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT TILDRA_WINDOWS_CODE_PAGE=1252)
gtest_discover_tests(cli_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_PREFIX "cp932."
  TEST_FILTER "Cases/ArgumentTest.*:Programs/ProgramTest.UsageTextHasFiveLines/*:Programs/ProgramTest.Names*:Programs/ProgramTest.MissingInput*:Programs/ProgramTest.LongNames/*"
  PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT TILDRA_WINDOWS_CODE_PAGE=932 LABELS cp932)
