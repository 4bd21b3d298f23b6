# Linux on 32-bit ARM with hardware floating point: Raspberry Pi OS 32-bit.
set(TOVARIN_CROSS_TRIPLET arm-linux-gnueabihf)
set(TOVARIN_CROSS_PROCESSOR armhf)
set(TOVARIN_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
