# Installation of the library (shared and static, the header, a CMake package
# and a pkg-config file), the programs, their manual pages and the format
# description; the Debian packages; and the tests of all of these.
#
# Three install components, one per Debian package:
#   library      libtildra.so.1 and what it points to        -> libtildra1
#   development  the header, libtildra.a, the libtildra.so    -> libtildra-dev
#                link, the CMake and pkg-config files, api.md
#   programs     tildra, zarn, qor_a, qor_b, their pages,    -> tildra
#                tildra's links untildra and tildracat,
#                tildra's catalogs and completion, format.md
# and each its package's copyright file.
#
# The rules are set up once the top-level directory has been read completely,
# so this file may be included anywhere in it, before or after the programs
# are defined; a program whose target does not exist is left out.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/program_runner.cmake)
include(CMakePackageConfigHelpers)

set(TILDRA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tildra)

# The pkg-config file finds the prefix from its own place, so that it stays
# right under `cmake --install --prefix`, DESTDIR and the Debian package
# alike (all of which install the same files under different prefixes).
function(tildra_pkg_config_dir out_var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out_var} "${dir}" PARENT_SCOPE)
  else()
    set(${out_var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The libraries the C++ compiler links in and the C compiler does not: what
# a C program needs besides libtildra.a.
set(TILDRA_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM TILDRA_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES TILDRA_CXX_RUNTIME)
list(TRANSFORM TILDRA_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE TILDRA_CXX_RUNTIME_FLAGS)

# Each Debian package carries the license as /usr/share/doc/PACKAGE/copyright,
# in Debian's machine-readable format (where the MIT license is called
# Expat), made from LICENSE so that the two never differ.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tildra_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" tildra_license_holder "${tildra_license}")
set(tildra_license_holder "${CMAKE_MATCH_1}")
string(FIND "${tildra_license}" "Permission is hereby granted" tildra_license_start)
if(NOT tildra_license_holder OR tildra_license_start EQUAL -1)
  message(FATAL_ERROR "LICENSE does not read as the MIT license with a copyright line")
endif()
string(SUBSTRING "${tildra_license}" ${tildra_license_start} -1 tildra_license)
string(STRIP "${tildra_license}" tildra_license)
string(REPLACE "\n\n" "\n.\n" tildra_license "${tildra_license}")
string(REPLACE "\n" "\n " tildra_license "${tildra_license}")
set(TILDRA_DEBIAN_COPYRIGHT ${PROJECT_BINARY_DIR}/package/copyright)
file(WRITE ${TILDRA_DEBIAN_COPYRIGHT} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${tildra_license_holder}
License: Expat
 ${tildra_license}
")

function(tildra_library_install_rules)
  set_target_properties(tildra_shared PROPERTIES EXPORT_NAME tildra)
  set_target_properties(tildra_static PROPERTIES EXPORT_NAME tildra_static)
  install(TARGETS tildra_shared tildra_static EXPORT tildra_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/lib/include/tildra/tildra.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tildra COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
  install(FILES ${TILDRA_DEBIAN_COPYRIGHT}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} COMPONENT library)
  install(FILES ${TILDRA_DEBIAN_COPYRIGHT}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME} COMPONENT development)

  list(JOIN TILDRA_CXX_RUNTIME_FLAGS " " TILDRA_PC_LIBS_PRIVATE)
  list(JOIN TILDRA_CXX_RUNTIME " " TILDRA_CXX_RUNTIME)

  install(EXPORT tildra_targets NAMESPACE tildra:: FILE tildraTargets.cmake
          DESTINATION ${TILDRA_CMAKE_PACKAGE_DIR} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tildraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/tildraConfig.cmake INSTALL_DESTINATION ${TILDRA_CMAKE_PACKAGE_DIR})
  # A new major version changes the interface.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tildraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/tildraConfig.cmake ${PROJECT_BINARY_DIR}/package/tildraConfigVersion.cmake
          DESTINATION ${TILDRA_CMAKE_PACKAGE_DIR} COMPONENT development)

  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(TILDRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(TILDRA_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  tildra_pkg_config_dir(TILDRA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  tildra_pkg_config_dir(TILDRA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tildra.pc.in ${PROJECT_BINARY_DIR}/package/tildra.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/tildra.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()

# The Windows zip carries the library for Windows developers: libtildra.dll
# at the top beside the programs (where Windows looks for a program's DLLs
# first), its import library libtildra.dll.a and the static libtildra.a in
# lib/, the header in include/tildra/ and api.md in docs/.
function(tildra_windows_library_install_rules)
  install(TARGETS tildra_shared tildra_static
    RUNTIME DESTINATION . COMPONENT library
    ARCHIVE DESTINATION lib COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/lib/include/tildra/tildra.h DESTINATION include/tildra COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md DESTINATION docs COMPONENT development)
endfunction()

function(tildra_install_rules)
  if(WIN32)
    tildra_windows_library_install_rules()
  else()
    tildra_library_install_rules()
  endif()

  set(programs "")
  set(program_files "")  # one per program, "-" for one not built
  foreach(program IN LISTS TILDRA_CODINGS)
    if(TARGET ${program})
      list(APPEND programs ${program})
      tildra_program_runner(${program} runner)
      list(APPEND program_files ${runner})
    else()
      list(APPEND program_files -)
    endif()
  endforeach()

  # Windows: the programs at the top of the zip, the documents beside them.
  if(WIN32)
    install(TARGETS ${programs} RUNTIME DESTINATION . COMPONENT programs)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/classic.md
                  ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/docs/format.md DESTINATION docs
            COMPONENT programs)
    foreach(program IN LISTS programs)
      install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION docs COMPONENT programs)
    endforeach()
    # tildra.exe carries its catalogs inside.
    if(TARGET tildra)
      install(TARGETS tildra RUNTIME DESTINATION . COMPONENT programs)
      install(FILES ${PROJECT_SOURCE_DIR}/man/tildra.1 DESTINATION docs COMPONENT programs)
    endif()
    return()
  endif()

  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  foreach(program IN LISTS programs)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT programs)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  install(FILES ${TILDRA_DEBIAN_COPYRIGHT}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME} COMPONENT programs)

  # tildra: the program, its page, its message catalogs and its completion.
  if(TARGET tildra)
    install(TARGETS tildra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    foreach(companion IN LISTS TILDRA_COMPANIONS)
      # The build tree's link, installed as a link.
      install(FILES ${PROJECT_BINARY_DIR}/${companion} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/man/tildra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
    foreach(companion IN LISTS TILDRA_COMPANIONS)
      install(FILES ${PROJECT_BINARY_DIR}/man/${companion}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT programs)
    endforeach()
    foreach(language IN LISTS TILDRA_LANGUAGES)
      install(FILES ${TILDRA_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES/tildra.mo
              DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES COMPONENT programs)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/completions/tildra
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)
    foreach(companion IN LISTS TILDRA_COMPANIONS)
      install(FILES ${PROJECT_BINARY_DIR}/completions/${companion}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)
    endforeach()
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
    # sanitizer's own reservations exceed, as do an emulator's, and a program
    # that needs enough memory to fail after it has started.
    set(memory_check "")
    if(NOT TILDRA_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND NOT program STREQUAL "zarn")
      set(memory_check "--check-out-of-memory")
    endif()
    tildra_program_runner(${program} runner)
    add_test(NAME man_page_${program}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/man_page_test.sh ${runner}
                     ${PROJECT_SOURCE_DIR}/man/${program}.1 ${memory_check})
    set_tests_properties(man_page_${program} PROPERTIES LABELS docs SKIP_RETURN_CODE 77)
  endforeach()

  if(TARGET tildra)
    tildra_program_runner(tildra runner)
    add_test(NAME man_page_tildra
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/tildra_man_page_test.sh ${runner}
                     ${PROJECT_SOURCE_DIR}/man/tildra.1)
    set_tests_properties(man_page_tildra PROPERTIES LABELS docs SKIP_RETURN_CODE 77)
  endif()

  # What links a sanitizer build's library needs the sanitizers' runtimes.
  set(consumer_flags "")
  if(TILDRA_SANITIZE)
    set(consumer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  add_test(NAME api_examples
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/api_examples_test.sh ${PROJECT_SOURCE_DIR}/docs/api.md
                   ${PROJECT_SOURCE_DIR}/lib/include/tildra/tildra.h $<TARGET_FILE:tildra_static> ${CMAKE_C_COMPILER}
                   ${TILDRA_CXX_RUNTIME_FLAGS} ${consumer_flags})
  set_tests_properties(api_examples PROPERTIES LABELS docs)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_words)
    set_tests_properties(api_examples PROPERTIES ENVIRONMENT "TILDRA_EMULATOR=${emulator_words}")
  endif()

  add_test(NAME format_examples
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/format_examples_test.sh ${PROJECT_SOURCE_DIR}/docs/format.md
                   ${program_files})
  set_tests_properties(format_examples PROPERTIES LABELS docs)

  # The packages are this machine's: a cross build makes none.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()

  # These tests run this build tree's install rules, which write its
  # install_manifest.txt: they take turns.
  add_test(NAME package_install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/package_test.sh install ${PROJECT_BINARY_DIR} ${package_programs})
  set_tests_properties(package_install PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 RESOURCE_LOCK tildra_install)

  # A C program of its own built against an install of this tree.
  add_test(NAME library_consumer
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/consumer_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
                   ${consumer_flags})
  set_tests_properties(library_consumer PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 RESOURCE_LOCK tildra_install)

  # The package declares the libraries the binaries link against; a sanitizer
  # build links its runtime too and is not what gets packaged.
  if(NOT TILDRA_SANITIZE)
    add_test(NAME package_deb
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/package_test.sh deb ${PROJECT_BINARY_DIR} ${package_programs})
    set_tests_properties(package_deb PROPERTIES
      LABELS package SKIP_RETURN_CODE 77 RESOURCE_LOCK tildra_install)
  endif()
endfunction()

cmake_language(DEFER CALL tildra_install_rules)

# The Debian packages: `cpack -G DEB` in the build directory writes one per
# install component, split as Debian splits a library.
set(CPACK_PACKAGE_NAME tildra)
set(CPACK_PACKAGE_VENDOR "Tildra")
set(CPACK_PACKAGE_CONTACT "Tildra developers <tildra@example.invalid>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development programs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtildra${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtildra-dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tildra)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The first line of each description is the package's summary.
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "compression library for the zarn, qor_a and qor_b formats
libtildra compresses and restores data in the three formats of the tildra
programs: zarn, a fast order-1 model, and qor_a and qor_b, order-5
prediction by partial matching. It works in memory or on streams, in any
number of threads at once, and never prints or ends the process.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "compression library for the zarn, qor_a and qor_b formats - development files
libtildra compresses and restores data in the three formats of the tildra
programs: zarn, a fast order-1 model, and qor_a and qor_b, order-5
prediction by partial matching.
.
This package holds the C header, the static library, the files that
CMake's find_package(tildra) and pkg-config read, and the API description.")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "file compressors: an order-1 coder and two order-5 PPM coders
tildra compresses and restores files, pipes and directories in three
formats, with a check after each stream, messages in English or Japanese and
a progress line. The three classic programs compress or restore one file per
run: zarn, a fast order-1 model; qor_a, order-5 prediction by partial
matching with a fixed store of 100,000 contexts; and qor_b, the same model
recycling its least recently used contexts, the strongest on large files.")
# The development files are for one build of the library: the same version.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The shlibs control file: programs built against this version run with any
# later one of the same major version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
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
  # The dependencies are read off the binaries. The programs link the library
  # and the C++ runtime in, and need only the C library; the shared library
  # needs the C++ runtime too.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What dpkg-shlibdeps finds on Debian 12 with g++ 12.
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6 (>= 2.14), libgcc-s1 (>= 3.0), libstdc++6 (>= 6)")
endif()

include(CPack)
