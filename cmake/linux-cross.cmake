# Cross build for ARM Linux with Debian's cross compiler; tests and tools run
# under qemu-user where it is installed. Included by the per-architecture
# files, which set TOVARIN_CROSS_TRIPLET, TOVARIN_CROSS_PROCESSOR and
# TOVARIN_CROSS_QEMU first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TOVARIN_CROSS_PROCESSOR})

set(triplet ${TOVARIN_CROSS_TRIPLET})
find_program(CMAKE_CXX_COMPILER NAMES ${triplet}-g++-12 ${triplet}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOVARIN_QEMU NAMES ${TOVARIN_CROSS_QEMU}-static ${TOVARIN_CROSS_QEMU})
if(TOVARIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVARIN_QEMU} -L /usr/${triplet})
endif()
