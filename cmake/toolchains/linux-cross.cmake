# Shared by the Linux cross toolchains: set TILDRA_CROSS_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR, then include this file. Debian's cross compilers
# keep the target's headers and libraries under /usr/<triple>, and the
# programs and tests run there through qemu-user with that directory as the
# library root, so that a cross build tests itself on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TILDRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TILDRA_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TILDRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TILDRA_QEMU qemu-${TILDRA_QEMU_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TILDRA_QEMU} -L /usr/${TILDRA_CROSS_TRIPLE})
