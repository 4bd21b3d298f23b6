# Cross build for Windows in Microsoft's C++ ABI, the layout TheSkyX and its
# plug-ins are built with: clang targeting MSVC, lld-link, and mingw-w64's
# headers in place of the Windows SDK. Included by the per-architecture files,
# which set TOVARIN_MSVC_ARCH (x86_64 or i686) first.
#
# Nothing of Microsoft's runtime libraries is linked: the plug-in is built
# without exceptions and RTTI, and libTovarin/runtime supplies the handful of
# runtime pieces it needs from KERNEL32.dll and ucrtbase.dll, both part of
# every Windows 10.
set(CMAKE_SYSTEM_NAME Windows)
if(TOVARIN_MSVC_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(TOVARIN_DLLTOOL_MACHINE i386)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(TOVARIN_DLLTOOL_MACHINE i386:x86-64)
endif()
set(TOVARIN_MSVC_ABI ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${TOVARIN_MSVC_ARCH}-pc-windows-msvc)
find_program(TOVARIN_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(TOVARIN_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib)
set(CMAKE_LINKER ${TOVARIN_LLD_LINK})
# The compiler checks cannot link: there is no runtime library to link with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# mingw-w64's libstdc++ and C headers, taken down their GCC branch
# (-fgnuc-version, which also defines the __GCC_ATOMIC_* macros <atomic>
# needs). The two __GLIBCXX_* definitions answer libstdc++'s check for
# __int128 support, which it otherwise warns of.
set(triplet ${TOVARIN_MSVC_ARCH}-w64-mingw32)
file(GLOB tovarin_gcc_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${triplet}/*-posix")
if(NOT tovarin_gcc_dirs)
  file(GLOB tovarin_gcc_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${triplet}/*")
endif()
if(NOT tovarin_gcc_dirs)
  message(FATAL_ERROR "mingw-w64's C++ headers for ${triplet} are missing "
                      "(Debian: g++-mingw-w64-${TOVARIN_MSVC_ARCH}-posix)")
endif()
list(GET tovarin_gcc_dirs 0 tovarin_gcc_dir)
set(cxx_headers "${tovarin_gcc_dir}/include/c++")
set(tovarin_flags
  -fno-exceptions -fno-rtti -fgnuc-version=12
  -D__GLIBCXX_TYPE_INT_N_0=__int128 -D__GLIBCXX_BITSIZE_INT_N_0=128
  -nostdinc++ -isystem ${cxx_headers} -isystem ${cxx_headers}/${triplet}
  -isystem /usr/${triplet}/include)
if(TOVARIN_MSVC_ARCH STREQUAL "i686")
  # No 128-bit integers on 32-bit targets; mingw-w64 headers expect GCC's _X86_.
  list(REMOVE_ITEM tovarin_flags -D__GLIBCXX_TYPE_INT_N_0=__int128 -D__GLIBCXX_BITSIZE_INT_N_0=128)
  list(APPEND tovarin_flags -D_X86_=1)
endif()
string(REPLACE ";" " " tovarin_flags "${tovarin_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tovarin_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TOVARIN_MSVC_ARCH STREQUAL "i686")
  find_program(TOVARIN_WINE NAMES wine)
else()
  find_program(TOVARIN_WINE NAMES wine64 wine)
endif()
