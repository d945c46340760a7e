# IBM Z, 64-bit big-endian (Debian: g++-s390x-linux-gnu, qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TILDRA_CROSS_TRIPLE s390x-linux-gnu)
set(TILDRA_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
