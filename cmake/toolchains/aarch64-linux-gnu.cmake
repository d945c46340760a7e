# 64-bit ARM, little-endian (Debian: g++-aarch64-linux-gnu, qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TILDRA_CROSS_TRIPLE aarch64-linux-gnu)
set(TILDRA_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
