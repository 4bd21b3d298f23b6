# Fails unless the Debian package DEB's Depends asks, for each library
# package, at least the version dpkg-shlibdeps finds from the installed
# packages' symbols files for the package's own binaries (on a native build,
# where those files are this machine's). WORK is a folder of the check's own.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/debian")
file(WRITE "${WORK}/debian/control" "Source: tovarin\n\nPackage: tovarin-host\nArchitecture: any\n")
execute_process(COMMAND dpkg-deb --extract "${DEB}" "${WORK}/root" RESULT_VARIABLE rc)
execute_process(COMMAND dpkg-deb --field "${DEB}" Depends OUTPUT_VARIABLE ours RESULT_VARIABLE rc2)
execute_process(COMMAND dpkg-shlibdeps -O "${WORK}/root/usr/bin/tovarin-host"
                        "${WORK}/root/usr/lib/tovarin/libTovarin.so"
                WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE theirs ERROR_VARIABLE complaints
                RESULT_VARIABLE rc3)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT rc3 EQUAL 0)
  message(FATAL_ERROR "cannot read the package or run dpkg-shlibdeps:\n${complaints}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" theirs "${theirs}")
string(STRIP "${theirs}" theirs)
string(STRIP "${ours}" ours)
string(REPLACE ", " ";" wanted "${theirs}")
foreach(item IN LISTS wanted)
  if(NOT item MATCHES "^([^ ]+)( \\(>= ([^)]+)\\))?$")
    message(FATAL_ERROR "cannot read dpkg-shlibdeps's ${item}")
  endif()
  set(package "${CMAKE_MATCH_1}")
  set(least "${CMAKE_MATCH_3}")
  string(REPLACE "+" "\\+" pattern "${package}")
  if(NOT ours MATCHES "(^|, )${pattern}( \\(>= ([^)]+)\\))?(,|$)")
    message(FATAL_ERROR "Depends (${ours}) lacks ${package}, which dpkg-shlibdeps finds: ${theirs}")
  endif()
  if(NOT least STREQUAL "" AND (CMAKE_MATCH_3 STREQUAL "" OR CMAKE_MATCH_3 VERSION_LESS least))
    message(FATAL_ERROR "Depends asks ${package} (>= ${CMAKE_MATCH_3}), weaker than "
                        "dpkg-shlibdeps's (>= ${least})")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "Depends: ${ours}\ndpkg-shlibdeps: ${theirs}")
