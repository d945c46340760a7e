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

# tildra.exe through tildra_tests, built for this machine: each program is
# started by a script of its name that hands it to Wine. Left out, with the
# reason printed: what Windows has not, what Wine cannot show, and the
# Japanese locale of this machine (tildra.exe's Japanese messages have a test
# of their own, windows_tildra_messages).
if(TARGET tildra)
  set(tildra_windows_skips
    "Tildra.FileModeKeepsTheInputAndCopiesPermissionsAndTime:Tildra.OutputsDropSetuidSetgidAndSticky:POSIX permission bits and nanosecond times"
    "*Signal*:*Interrupted*:POSIX signals (Ctrl+C comes as a console event: windows_tildra_stop)"
    "*Terminal*:*Progress*:the bytes on a terminal (Wine draws its console there with sequences of its own; windows_tildra_console tests what the console shows)"
    "Tildra.ReadsAFifoAsAStream:Tildra.WritesThroughASymbolicLink:Tildra.CompanionNamesChooseTheMode:FIFOs and symbolic links"
    "Tildra.RecursiveWalkGoesOnPastADirectoryItCannotRead:Tildra.OutputThatCannotBeWrittenIsAnError:*ClosedStandardDescriptors*:POSIX directory permissions, /dev/full and closed descriptors"
    "Tildra.RefusesStandardOutputThatIsTheInputFile:Wine cannot identify a standard stream that this machine's shell redirected to a file"
    "Tildra.JapaneseMessagesInAJapaneseLocale:this machine's locales")
  set(tildra_filter "")
  foreach(skip IN LISTS tildra_windows_skips)
    string(REGEX REPLACE ":[^:*]*$" "" patterns "${skip}")
    string(REGEX MATCH "[^:]*$" reason "${skip}")
    message(STATUS "tildra_tests under Wine skip ${patterns}: ${reason}")
    string(APPEND tildra_filter ":${patterns}")
  endforeach()
  foreach(program IN LISTS TILDRA_CODINGS ITEMS tildra)
    file(GENERATE OUTPUT ${wine_dir}/programs/${program}
         CONTENT "#!/bin/sh\nexec '${wine_dir}/run_program' '$<TARGET_FILE:${program}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  add_executable(tildra_tests programs/tildra_test.cpp programs/tildra_process.cpp support/process_runner.cpp support/test_support.cpp)
  target_include_directories(tildra_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tildra_tests PRIVATE GTest::gtest_main util)
  # The corpus files up to 200 kB are read both ways: each case starts Wine
  # four times.
  target_compile_definitions(tildra_tests PRIVATE
    TILDRA_CORPUS_DIR="${TILDRA_CORPUS_DIR}"
    TILDRA_TILDRA_BINARY="${wine_dir}/programs/tildra"
    TILDRA_ZARN_BINARY="${wine_dir}/programs/zarn"
    TILDRA_QOR_A_BINARY="${wine_dir}/programs/qor_a"
    TILDRA_QOR_B_BINARY="${wine_dir}/programs/qor_b"
    TILDRA_LOCALE_DIR=""
    TILDRA_PROJECT_VERSION="${PROJECT_VERSION}"
    TILDRA_CROSS_READ_LIMIT=200000)
  gtest_discover_tests(tildra_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "-${tildra_filter}"
    PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT TILDRA_WINDOWS_CODE_PAGE=1252)
endif()

if(TARGET tildra)
  add_test(NAME windows_tildra_messages
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tildra_messages_test.sh ${wine_dir}/run_program
                   $<TARGET_FILE:tildra> ${TILDRA_CORPUS_DIR})
  set_tests_properties(windows_tildra_messages PROPERTIES FIXTURES_REQUIRED wine LABELS cp932)
endif()

# tildra.exe on a console that Wine makes for a terminal, in code page 932
# and in a UTF-8 console.
if(TARGET tildra)
  add_test(NAME windows_tildra_console
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/console_test.sh ${wine_dir}/run_program
                   $<TARGET_FILE:tildra> ${TILDRA_CORPUS_DIR})
  set_tests_properties(windows_tildra_console PROPERTIES FIXTURES_REQUIRED wine LABELS cp932 SKIP_RETURN_CODE 77)
endif()

# tildra.exe stopped by Ctrl+C while it writes a file.
if(TARGET tildra)
  add_test(NAME windows_tildra_stop
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/stop_test.sh ${wine_dir}/run_program
                   $<TARGET_FILE:tildra> ${TILDRA_CORPUS_DIR})
  set_tests_properties(windows_tildra_stop PROPERTIES FIXTURES_REQUIRED wine)
endif()
