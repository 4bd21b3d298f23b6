# Installs BUILD into a fresh folder and fails unless the files are where the
# install table says: the plug-in, its hardware list, tovarin-host and the
# documents.
# A build that installs into TheSkyX's own folder (an absolute THESKYX) would
# install there: that folder is the user's, and no check writes into it.
if(IS_ABSOLUTE "${THESKYX}")
  message(STATUS "this build installs into ${THESKYX}, so the layout is not checked here: "
                 "the presets' builds check it")
  return()
endif()
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/expected-files.cmake)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()
file(READ "${prefix}/TheSkyX/${TOVARIN_LIST_SUBDIR}/${TOVARIN_LIST_FILE}" line)
if(NOT line MATCHES "^2\\|Tovarin\\|Tovarin Focuser\\|[^|]*\\| \\|${PLUGIN}\\|[^|]+\\|\\|\\|\\|\n$")
  message(FATAL_ERROR "the hardware list line is malformed: ${line}")
endif()
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed [${installed}], expected exactly [${expected}]")
endif()
if(HOST)
  # Installed, the program finds the installed plug-in by itself.
  # EMULATOR runs it on a cross build (qemu-user); empty otherwise.
  execute_process(COMMAND ${EMULATOR} "${prefix}/bin/${HOST}" --settings "${prefix}/settings.ini" --json info
                  OUTPUT_VARIABLE info RESULT_VARIABLE rc)
  # Windows names it with backslashes, which JSON doubles.
  string(REPLACE "\\\\" "/" info "${info}")
  if(NOT rc EQUAL 0 OR NOT info MATCHES "${TOVARIN_PLUGIN_SUBDIR}/${PLUGIN}")
    message(FATAL_ERROR "the installed tovarin-host did not load the installed plug-in: ${info}")
  endif()
endif()
file(REMOVE_RECURSE "${prefix}")
message(STATUS "installed as documented: ${installed}")
