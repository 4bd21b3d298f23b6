# Builds the plug-in and tovarin-host from SOURCE with TheSkyX in a folder of
# its own (an absolute TOVARIN_THESKYX_DIR), installs them under a prefix other
# than the one configured, as the documented commands do, and fails unless the
# installed tovarin-host finds the installed plug-in by itself.
set(work "${BUILD}/install-prefix-check")
file(REMOVE_RECURSE "${work}")
set(theskyx "${work}/home/TheSkyX")
set(prefix "${work}/home/.local")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${work}/build" -G Ninja
                        -DCMAKE_BUILD_TYPE=Release -DTOVARIN_BUILD_TESTS=OFF
                        "-DTOVARIN_THESKYX_DIR=${theskyx}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${work}/build" --target tovarin-host Tovarin
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install "${work}/build" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing failed")
endif()
execute_process(COMMAND "${prefix}/bin/tovarin-host" --settings "${work}/settings.ini" --json info
                OUTPUT_VARIABLE info RESULT_VARIABLE rc)
include(${CMAKE_CURRENT_LIST_DIR}/install-folders.cmake)
set(wanted "${theskyx}/${TOVARIN_PLUGIN_SUBDIR}/${PLUGIN}")
if(NOT rc EQUAL 0 OR NOT info MATCHES "\"plugin\":\"${wanted}\"")
  message(FATAL_ERROR "the installed tovarin-host did not load ${wanted}: ${info}")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "installed under ${prefix}, the plug-in found at ${wanted}")
