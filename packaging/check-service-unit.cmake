# Fails unless the systemd unit UNIT runs `tovarin-host serve` as alpaca.md
# says: the installed program PROGRAM, an ordinary user in the dialout group
# (the lines USER: DynamicUser's for the archive's unit, the Debian package's
# own system user for its unit), its settings in its own state folder; and
# unless that command line, run with the built program HOST (on 127.0.0.1 and
# a settings file of the check's own), serves until SIGTERM and then exits
# 143. SYSTEMD_ANALYZE, where found, checks the unit's syntax as systemd
# reads it.
file(READ "${UNIT}" unit)
foreach(line
    "ExecStart=${PROGRAM} --settings /var/lib/tovarin/settings.ini serve "
    ${USER} "SupplementaryGroups=dialout" "StateDirectory=tovarin"
    "SuccessExitStatus=143" "WantedBy=multi-user.target")
  string(FIND "${unit}" "\n${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${UNIT} lacks the line ${line}")
  endif()
endforeach()
# A unit of its own user's must not also ask systemd for a passing one.
list(FIND USER "DynamicUser=yes" dynamic)
if(dynamic EQUAL -1 AND unit MATCHES "\nDynamicUser=")
  message(FATAL_ERROR "${UNIT} runs as the user ${USER} but also asks for DynamicUser")
endif()
string(FIND "${unit}" "\nExecStart=${PROGRAM} " at)
math(EXPR at "${at} + 11")
string(SUBSTRING "${unit}" ${at} -1 found)
string(REGEX MATCH "^[^ ]+ ([^\n]*)" found "${found}")
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")

set(folder "${WORK}/service-unit-check")
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}")
if(SYSTEMD_ANALYZE)
  string(REPLACE "${PROGRAM}" "${HOST}" local "${unit}")
  file(WRITE "${folder}/tovarin-host.service" "${local}")
  # The manual page a unit names is in its package, not on this machine.
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no "${folder}/tovarin-host.service"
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
