# What the Windows build adds to the three programs: a wholly static link
# (the C and C++ runtimes and the thread library inside each .exe, so that
# only DLLs that Windows ships are loaded) and the manifest, compiled by
# windres.
enable_language(RC)
foreach(program IN LISTS TILDRA_CODINGS)
  target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/programs/common/windows/program.rc)
  target_link_options(${program} PRIVATE -static)
endforeach()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/programs/common/windows/program.rc APPEND PROPERTY
  OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/programs/common/windows/program.manifest)
