# Run by CPack on the staged files before it builds a Debian package: Debian
# installs manual pages compressed with gzip -9n (no name or time stamp, so
# the package's bytes do not depend on when it was built).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(TILDRA_GZIP gzip REQUIRED)
# The staged files lie under one folder per package.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  if(IS_SYMLINK ${page})
    # A page that is a link to another (untildra.1 to tildra.1) becomes a
    # link to the other's compressed page.
    file(READ_SYMLINK ${page} target)
    file(REMOVE ${page})
    file(CREATE_LINK ${target}.gz ${page}.gz SYMBOLIC)
  else()
    execute_process(COMMAND ${TILDRA_GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
