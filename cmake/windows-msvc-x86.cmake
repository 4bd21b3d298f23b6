# Tovarin.dll for 32-bit TheSkyX on Windows (C:\Program Files (x86)), in
# Microsoft's C++ ABI.
set(TOVARIN_MSVC_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc.cmake)
