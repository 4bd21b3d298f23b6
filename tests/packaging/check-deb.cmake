# Fails unless the Debian package DEB is what apt and its users expect: named
# tovarin-host_VERSION_ARCH.deb with those fields, holding exactly the files
# below, owned by root, in their modes; maintainer scripts that sh reads; and
# the program, unpacked, finds the unpacked plug-in by itself (run through
# EMULATOR on a cross build). SOURCE holds the documents it should carry;
# WORK is a folder of the check's own.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name "${DEB}" NAME)
if(NOT name STREQUAL "tovarin-host_${VERSION}_${ARCH}.deb")
  message(FATAL_ERROR "the package is named ${name}, not tovarin-host_${VERSION}_${ARCH}.deb")
endif()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE complaints RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${complaints}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The fields apt reads.
foreach(field "Package=tovarin-host" "Version=${VERSION}" "Architecture=${ARCH}"
              "Section=science" "Priority=optional")
  string(REPLACE "=" ";" pair "${field}")
  list(GET pair 0 key)
  list(GET pair 1 wanted)
  run(value dpkg-deb --field "${DEB}" ${key})
  string(STRIP "${value}" value)
  if(NOT value STREQUAL wanted)
    message(FATAL_ERROR "${key} is \"${value}\", not \"${wanted}\"")
  endif()
endforeach()
run(depends dpkg-deb --field "${DEB}" Depends)
foreach(package libc6 libstdc\\+\\+6 libgcc-s1 adduser)
  if(NOT depends MATCHES "(^|, )${package}( \\(>= [0-9.]+\\))?(,|\n|$)")
    message(FATAL_ERROR "Depends lacks ${package}: ${depends}")
  endif()
endforeach()

# Every file, its mode and owner: the program in /usr/bin, the plug-in where
# the program finds it, the unit where systemd reads units (and no link that
# would enable it), documents where policy puts them.
set(expected
  "-rw-r--r-- root/root ./lib/systemd/system/tovarin-host.service"
  "-rwxr-xr-x root/root ./usr/bin/tovarin-host"
  "-rw-r--r-- root/root ./usr/lib/tovarin/libTovarin.so"
  "-rw-r--r-- root/root ./usr/share/doc/tovarin-host/README.md.gz"
  "-rw-r--r-- root/root ./usr/share/doc/tovarin-host/changelog.gz"
  "-rw-r--r-- root/root ./usr/share/doc/tovarin-host/copyright"
  "-rw-r--r-- root/root ./usr/share/man/man1/tovarin-host.1.gz"
  "-rw-r--r-- root/root ./usr/share/tovarin/focuserlist Tovarin.txt")
# The documents of the sources' docs/, those over 4 kB compressed.
file(GLOB documents RELATIVE "${SOURCE}/docs" "${SOURCE}/docs/*")
foreach(document IN LISTS documents)
  file(SIZE "${SOURCE}/docs/${document}" size)
  if(size GREATER 4096)
    string(APPEND document ".gz")
  endif()
  list(APPEND expected "-rw-r--r-- root/root ./usr/share/doc/tovarin-host/docs/${document}")
endforeach()
run(listing dpkg-deb --contents "${DEB}")
string(REPLACE "\n" ";" rows "${listing}")
set(files "")
foreach(row IN LISTS rows)
  if(row MATCHES "^d")
    if(NOT row MATCHES "^drwxr-xr-x root/root ")
      message(FATAL_ERROR "a folder is not root's with mode 0755: ${row}")
    endif()
  elseif(row MATCHES "^([^ ]+) ([^ ]+) +[0-9]+ [0-9-]+ [0-9:]+ (.+)$")
    list(APPEND files "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")
  endif()
endforeach()
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n  " files "${files}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "the package holds\n  ${files}\nand should hold exactly\n  ${expected}")
endif()

# The maintainer scripts: POSIX sh reads them, and they stop at a failure.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run(ignored dpkg-deb --control "${DEB}" "${WORK}/control")
foreach(script postinst prerm postrm)
  run(ignored sh -n "${WORK}/control/${script}")
  file(STRINGS "${WORK}/control/${script}" lines LIMIT_COUNT 12)
  if(NOT lines MATCHES "^#!/bin/sh;" OR NOT lines MATCHES ";set -e;")
    message(FATAL_ERROR "${script} is not a /bin/sh script with set -e:\n${lines}")
  endif()
endforeach()

# Unpacked anywhere, the program finds the plug-in of the package, and the
# hardware list names that file.
run(ignored dpkg-deb --extract "${DEB}" "${WORK}/root")
run(version ${EMULATOR} "${WORK}/root/usr/bin/tovarin-host" --version)
if(NOT version MATCHES "^tovarin-host ${VERSION}\n$")
  message(FATAL_ERROR "--version says: ${version}")
endif()
run(info ${EMULATOR} "${WORK}/root/usr/bin/tovarin-host" --settings "${WORK}/settings.ini" --json info)
if(NOT info MATCHES "\"plugin\":\"${WORK}/root/usr/lib/tovarin/libTovarin.so\"")
  message(FATAL_ERROR "the unpacked program did not load the unpacked plug-in: ${info}")
endif()
file(READ "${WORK}/root/usr/share/tovarin/focuserlist Tovarin.txt" list)
if(NOT list MATCHES "^2\\|Tovarin\\|Tovarin Focuser\\|[^|]*\\| \\|libTovarin.so\\|")
  message(FATAL_ERROR "the hardware list does not name libTovarin.so: ${list}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "${name}: ${depends}")
