# Linux on 64-bit ARM: Raspberry Pi OS 64-bit and other aarch64 systems.
set(TOVARIN_CROSS_TRIPLET aarch64-linux-gnu)
set(TOVARIN_CROSS_PROCESSOR aarch64)
set(TOVARIN_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
