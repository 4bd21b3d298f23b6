# Cross build for Linux on 64-bit ARM (Raspberry Pi OS 64-bit and other
# aarch64 systems), with Debian's cross compiler. Tests and
# tools run under qemu-user where it is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${triplet}-g++-12 ${triplet}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOVARIN_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(TOVARIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVARIN_QEMU} -L /usr/${triplet})
endif()
