# What the tests start to run a program as a user would. Natively that is the
# built file itself. In a cross build it is a small script of the same name
# (in <build>/emulated/) that hands the built file and its arguments to the
# build's emulator, so that tests which start programs themselves, from C++
# or from a shell script, need not know about the emulator. The script runs
# the built file of the name it was started by, so that a link to it under
# another name (tildra's untildra) runs the program under that name.
include_guard(GLOBAL)

function(tildra_program_runner program out_var)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} $<TARGET_FILE:${program}> PARENT_SCOPE)
    return()
  endif()
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "'${word}' ")
  endforeach()
  set(runner ${PROJECT_BINARY_DIR}/emulated/${program})
  set(${out_var} ${runner} PARENT_SCOPE)
  # Written once, however many tests ask for it.
  get_property(written GLOBAL PROPERTY tildra_runner_${program})
  if(written)
    return()
  endif()
  set_property(GLOBAL PROPERTY tildra_runner_${program} TRUE)
  file(GENERATE OUTPUT ${runner}
       CONTENT "#!/bin/sh\nexec ${emulator}'$<TARGET_FILE_DIR:${program}>/'\"\${0##*/}\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
