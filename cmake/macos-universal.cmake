# Cross build for macOS: one universal libTovarin.dylib for Intel and Apple
# silicon Macs, with Debian's clang, ld64.lld and llvm-lipo and no Apple SDK.
#
# The plug-in needs nothing of the SDK: libTovarin/runtime/apple declares the
# handful of C library functions it calls, and libTovarin/runtime's
# libSystem.tbd is the text stub it links against in place of the SDK's.
# clang builds both slices from each source and joins them with lipo, as
# Apple's own driver does.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVARIN_MACOS_NO_SDK ON)

# Every Intel Mac that runs a current TheSkyX, and the first Apple silicon
# release (arm64 starts at macOS 11 whatever the deployment target says).
set(CMAKE_OSX_DEPLOYMENT_TARGET "10.13" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
# The architectures go to clang directly: through CMAKE_OSX_ARCHITECTURES,
# CMake would look for an SDK per architecture with xcrun.
set(TOVARIN_MACOS_ARCHITECTURES x86_64 arm64)
set(TOVARIN_MACOS_MINIMUM_VERSIONS "x86_64=10.13;arm64=11.0")

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
find_program(TOVARIN_LIPO NAMES llvm-lipo-14 llvm-lipo REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib)
find_program(CMAKE_NM NAMES llvm-nm-14 llvm-nm)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump-14 llvm-objdump)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool)
# The compiler checks cannot link: there is no C library to link with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# clang runs "lipo" and, told -fuse-ld=lld, "ld64.lld", looking below each
# -B prefix: LLVM's own folder, and the prefix of llvm-lipo's name in it. As
# lld, the linker is given -platform_version, which ld64.lld requires.
get_filename_component(tovarin_llvm_bin "${TOVARIN_LIPO}" REALPATH)
get_filename_component(tovarin_llvm_bin "${tovarin_llvm_bin}" DIRECTORY)
foreach(tool llvm-lipo ld64.lld)
  if(NOT EXISTS "${tovarin_llvm_bin}/${tool}")
    message(FATAL_ERROR "${tool} is not in ${tovarin_llvm_bin} (Debian: llvm-14, lld-14)")
  endif()
endforeach()
set(tovarin_flags
  -arch x86_64 -arch arm64 -B${tovarin_llvm_bin}/llvm-
  -nostdlibinc -nostdinc++ -isystem "\"${CMAKE_CURRENT_LIST_DIR}/../libTovarin/runtime/apple\"")
string(REPLACE ";" " " tovarin_flags "${tovarin_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tovarin_flags}")
# The header flags above reach the link too, where they mean nothing.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -B${tovarin_llvm_bin} -Wno-unused-command-line-argument")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
