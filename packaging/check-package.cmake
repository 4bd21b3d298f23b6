# Fails unless ARCHIVE holds the plug-in in the host's plug-in folder, its
# hardware list, the README and, where it builds, tovarin-host.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ARCHIVE}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${ARCHIVE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/expected-files.cmake)
foreach(file IN LISTS expected)
  string(REPLACE "." "\\." pattern "${file}")
  if(NOT listing MATCHES "/${pattern}(\n|$)")
    message(FATAL_ERROR "${ARCHIVE} lacks ${file}:\n${listing}")
  endif()
endforeach()
message(STATUS "${ARCHIVE} holds: ${expected}")
