# Fails unless ARCHIVE holds the plug-in in the host's plug-in folder, its
# hardware list, the README and, where it builds, tovarin-host.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${ARCHIVE}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${ARCHIVE}")
endif()
set(expected
  "TheSkyX/Resources/Common/PlugIns/FocuserPlugIns/${PLUGIN}"
  "TheSkyX/Resources/Common/Miscellaneous Files/focuserlist Tovarin.txt"
  "share/doc/Tovarin/README.md")
if(HOST)
  list(APPEND expected "bin/${HOST}")
endif()
foreach(file IN LISTS expected)
  string(REPLACE "." "\\." pattern "${file}")
  if(NOT listing MATCHES "/${pattern}(\n|$)")
    message(FATAL_ERROR "${ARCHIVE} lacks ${file}:\n${listing}")
  endif()
endforeach()
message(STATUS "${ARCHIVE} holds: ${expected}")
