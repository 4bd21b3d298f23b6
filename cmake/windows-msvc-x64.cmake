# Tovarin.dll for 64-bit TheSkyX on Windows, in Microsoft's C++ ABI.
set(TOVARIN_MSVC_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc.cmake)
