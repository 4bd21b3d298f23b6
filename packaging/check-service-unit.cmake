# Fails unless the systemd unit UNIT runs `tovarin-host serve` as alpaca.md
# says: the installed program, an ordinary user in the dialout group, its
# settings in its own state folder; and unless that command line, run with
# the built program HOST (on 127.0.0.1 and a settings file of the check's
# own), serves until SIGTERM and then exits 143. SYSTEMD_ANALYZE, where
# found, checks the unit's syntax as systemd reads it.
file(READ "${UNIT}" unit)
foreach(line
    "ExecStart=/usr/local/bin/tovarin-host --settings /var/lib/tovarin/settings.ini serve "
    "DynamicUser=yes" "SupplementaryGroups=dialout" "StateDirectory=tovarin"
    "SuccessExitStatus=143" "WantedBy=multi-user.target")
  string(FIND "${unit}" "\n${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${UNIT} lacks the line ${line}")
  endif()
endforeach()
string(REGEX MATCH "\nExecStart=/usr/local/bin/tovarin-host ([^\n]*)" found "${unit}")
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")

set(folder "${WORK}/service-unit-check")
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}")
if(SYSTEMD_ANALYZE)
  string(REPLACE "/usr/local/bin/tovarin-host" "${HOST}" local "${unit}")
  file(WRITE "${folder}/tovarin-host.service" "${local}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify "${folder}/tovarin-host.service"
                  RESULT_VARIABLE rc ERROR_VARIABLE complaints)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "systemd-analyze verify refuses the unit:\n${complaints}")
  endif()
endif()

list(TRANSFORM arguments REPLACE "^/var/lib/tovarin/" "${folder}/")
list(TRANSFORM arguments REPLACE "^0\\.0\\.0\\.0:11111$" "127.0.0.1:0")
# Discovery's own port 32227 is left to the Alpaca servers of this machine.
list(APPEND arguments --discovery-port 0)
execute_process(COMMAND timeout --preserve-status -s TERM 2 "${HOST}" ${arguments}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${folder}")
if(NOT rc EQUAL 143 OR NOT out MATCHES "Alpaca focuser at http://127\\.0\\.0\\.1:")
  message(FATAL_ERROR "the unit's command (${arguments}) did not serve until SIGTERM and exit 143: "
                      "exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "the unit runs: tovarin-host ${arguments}")
