# Fails unless ARCHIVE holds the plug-in in the host's plug-in folder, its
# hardware list, the documents and, where it builds, tovarin-host, and unless
# SHA256SUMS beside it lists it with its hash.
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

# SHA256SUMS beside it lists it, with the hash it has.
get_filename_component(folder "${ARCHIVE}" DIRECTORY)
get_filename_component(name "${ARCHIVE}" NAME)
file(SHA256 "${ARCHIVE}" hash)
if(NOT EXISTS "${folder}/SHA256SUMS")
  message(FATAL_ERROR "no SHA256SUMS beside ${ARCHIVE}")
endif()
file(READ "${folder}/SHA256SUMS" sums)
string(FIND "${sums}" "${hash}  ${name}\n" listed)
if(listed EQUAL -1)
  message(FATAL_ERROR "SHA256SUMS does not list ${name} with its hash ${hash}:\n${sums}")
endif()
message(STATUS "SHA256SUMS lists ${name}: ${hash}")
