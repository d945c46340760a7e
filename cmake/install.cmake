# Installation of the programs, their manual pages and the format description,
# the Debian package, and the tests of both.
#
# The rules are set up once the top-level directory has been read completely,
# so this file may be included anywhere in it, before or after the programs
# are defined; a program whose target does not exist is left out.

include_guard(GLOBAL)
include(GNUInstallDirs)

function(tildra_install_rules)
  set(programs "")
  set(program_files "")  # one per program, "-" for one not built
  foreach(program IN ITEMS zarn qor_a qor_b)
    if(TARGET ${program})
      list(APPEND programs ${program})
      list(APPEND program_files $<TARGET_FILE:${program}>)
    else()
      list(APPEND program_files -)
    endif()
  endforeach()

  # Windows: the programs at the top of the zip, the documents beside them.
  if(WIN32)
    install(TARGETS ${programs} RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/format.md DESTINATION docs)
    foreach(program IN LISTS programs)
      install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION docs)
    endforeach()
    return()
  endif()

  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS programs)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # tildra: the program, its page, its message catalogs and its completion.
  if(TARGET tildra)
    install(TARGETS tildra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/man/tildra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    foreach(language IN LISTS TILDRA_LANGUAGES)
      install(FILES ${TILDRA_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES/tildra.mo
              DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/completions/tildra
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  endif()

  if(NOT TILDRA_TESTS)
    return()
  endif()
  set(package_programs ${programs})
  if(TARGET tildra)
    list(APPEND package_programs tildra)
  endif()

  foreach(program IN LISTS programs)
    # Provoking "Out of Memory" needs a small address-space limit, which a
    # sanitizer's own reservations exceed, and a program that needs enough
    # memory to fail after it has started.
    set(memory_check "")
    if(NOT TILDRA_SANITIZE AND NOT program STREQUAL "zarn")
      set(memory_check "--check-out-of-memory")
    endif()
    add_test(NAME man_page_${program}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man_page_test.sh $<TARGET_FILE:${program}>
                     ${PROJECT_SOURCE_DIR}/man/${program}.1 ${memory_check})
    set_tests_properties(man_page_${program} PROPERTIES LABELS docs SKIP_RETURN_CODE 77)
  endforeach()

  if(TARGET tildra)
    add_test(NAME man_page_tildra
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tildra_man_page_test.sh $<TARGET_FILE:tildra>
                     ${PROJECT_SOURCE_DIR}/man/tildra.1)
    set_tests_properties(man_page_tildra PROPERTIES LABELS docs SKIP_RETURN_CODE 77)
  endif()

  add_test(NAME format_examples
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/format_examples_test.sh ${PROJECT_SOURCE_DIR}/docs/format.md
                   ${program_files})
  set_tests_properties(format_examples PROPERTIES LABELS docs)

  # Both tests run this build tree's install rules, which write its
  # install_manifest.txt: they take turns.
  add_test(NAME package_install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh install ${PROJECT_BINARY_DIR} ${package_programs})
  set_tests_properties(package_install PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 RESOURCE_LOCK tildra_install)

  # The package declares the libraries the binaries link against; a sanitizer
  # build links its runtime too and is not what gets packaged.
  if(NOT TILDRA_SANITIZE)
    add_test(NAME package_deb
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh deb ${PROJECT_BINARY_DIR} ${package_programs})
    set_tests_properties(package_deb PROPERTIES
      LABELS package SKIP_RETURN_CODE 77 RESOURCE_LOCK tildra_install)
  endif()
endfunction()

cmake_language(DEFER CALL tildra_install_rules)

# The Debian package: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME tildra)
set(CPACK_PACKAGE_VENDOR "Tildra")
set(CPACK_PACKAGE_CONTACT "Tildra developers <tildra@example.invalid>")
# The summary is the first line of the package description, the rest follows.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file compressors: an order-1 coder and two order-5 PPM coders")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tildra compresses and restores files, pipes and directories in three
formats, with a check after each stream, messages in English or Japanese and
a progress line. The three classic programs compress or restore one file per
run: zarn, a fast order-1 model; qor_a, order-5 prediction by partial
matching with a fixed store of 100,000 contexts; and qor_b, the same model
recycling its least recently used contexts, the strongest on large files.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # The Windows programs: a zip, `cpack --preset windows`.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/")
# Debian keeps manual pages compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)

find_program(TILDRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TILDRA_DPKG_SHLIBDEPS)
if(TILDRA_DPKG_SHLIBDEPS)
  # The dependencies are read off the binaries: only the C library, as the
  # C++ runtime is linked in.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()

include(CPack)
