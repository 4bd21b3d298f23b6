# The time every file of a package carries: SOURCE_DATE_EPOCH when set,
# otherwise the time of the commit the sources SOURCE are at (GIT, when
# found); sources without git (a tarball, which keeps its files' times) give
# their top CMakeLists.txt's time. For scripts (cmake -P).
function(tovarin_source_date out source git)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "" AND git)
    execute_process(COMMAND "${git}" -C "${source}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${source}/CMakeLists.txt" epoch "%s" UTC)
    message(STATUS "No commit to date the package by: its files carry the time of "
                   "CMakeLists.txt (set SOURCE_DATE_EPOCH to choose another)")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
