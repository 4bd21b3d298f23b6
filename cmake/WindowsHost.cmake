# tovarin-host.exe beside Tovarin.dll: built with mingw-w64's GCC (its C++
# runtime, exceptions and threads, which CLI11 and Asio need and Microsoft's
# ABI has none of here), as a build of its own inside this one, over this
# build's DLL: its tests run under wine against the very file that ships.
option(TOVARIN_BUILD_WINDOWS_HOST "Build tovarin-host.exe (mingw-w64 GCC) beside Tovarin.dll" ON)
if(NOT TOVARIN_BUILD_WINDOWS_HOST)
  return()
endif()
find_program(TOVARIN_MINGW_HOST_CXX NAMES x86_64-w64-mingw32-g++-posix)
if(NOT TOVARIN_MINGW_HOST_CXX)
  message(FATAL_ERROR "tovarin-host.exe needs mingw-w64's GCC with posix threads "
                      "(Debian: g++-mingw-w64-x86-64-posix), or -DTOVARIN_BUILD_WINDOWS_HOST=OFF")
endif()
include(ExternalProject)
set(tovarin_host_build ${PROJECT_BINARY_DIR}/host)
ExternalProject_Add(tovarin_windows_host
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${tovarin_host_build}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/windows-mingw-x64.cmake
             -DCMAKE_BUILD_TYPE=Release
             # Without the toolchain's symbols and debugging sections, which
             # are most of the file and nothing a user runs.
             -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
             -DTOVARIN_WERROR=${TOVARIN_WERROR}
             -DTOVARIN_BUILD_HOST=ON
             -DTOVARIN_BUILD_TESTS=${TOVARIN_BUILD_TESTS}
             -DTOVARIN_GTEST_SOURCE_DIR=/usr/src/googletest
             -DTOVARIN_THESKYX_DIR:STRING=${TOVARIN_THESKYX_DIR}
             -DTOVARIN_PLUGIN_FILE=${PROJECT_BINARY_DIR}/bin/Tovarin.dll
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${tovarin_host_build}/bin/tovarin-host.exe
  INSTALL_COMMAND ""
  DEPENDS Tovarin)
set(TOVARIN_WINDOWS_HOST ${tovarin_host_build}/bin/tovarin-host.exe)

if(TOVARIN_BUILD_TESTS)
  enable_testing()
  # The host's own tests, under wine, in the build that made them.
  # The program as it ships carries no debugging sections.
  add_test(NAME WindowsHostCarriesNoDebuggingSections
           COMMAND ${CMAKE_OBJDUMP} -h ${TOVARIN_WINDOWS_HOST})
  set_tests_properties(WindowsHostCarriesNoDebuggingSections PROPERTIES
    PASS_REGULAR_EXPRESSION "[.]text" FAIL_REGULAR_EXPRESSION "[.]debug")
  add_test(NAME WindowsHostTestsUnderWine
           COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${tovarin_host_build} --output-on-failure
                   --timeout 600)
endif()
