# Makes the Debian package OUTPUT (cmake -P), laid out as Debian's policy
# lays out a program's files, with dpkg-deb and no debhelper, so that a
# cross build makes it as a native one does:
#   /usr/bin/tovarin-host                      HOST, stripped
#   /usr/PLUGIN_DIR/libTovarin.so              PLUGIN, stripped (the program finds it there)
#   /usr/LIST_DIR/<LIST's name>                LIST, the hardware list for TheSkyX
#   /lib/systemd/system/tovarin-host.service   UNIT
#   /usr/share/doc/tovarin-host/               DOCS, copyright (COPYRIGHT), changelog.gz (CHANGELOG)
#   /usr/share/man/man1/tovarin-host.1.gz      from HOST --help, run through EMULATOR
# and the maintainer scripts in SCRIPTS. Depends comes from what HOST needs
# of each shared library (debian-depends.cmake). Every file carries the
# commit's time, owner root and a plain mode: the same commit gives the same
# bytes. Also given: ARCH, VERSION, MAINTAINER, STRIP, READELF, SOURCE, GIT.
# (PLUGIN_DIR lib/tovarin, LIST_DIR share/tovarin: install-folders.cmake.)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../source-date.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/debian-depends.cmake)
tovarin_source_date(epoch "${SOURCE}" "${GIT}")

# The changelog's newest entry is this version's, or the package would
# describe another.
file(STRINGS "${CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^tovarin-host \\(${VERSION}\\) ")
  message(FATAL_ERROR "${CHANGELOG} begins with \"${top}\": add an entry for ${VERSION} on top")
endif()

set(root "${OUTPUT}.d")
file(REMOVE_RECURSE "${root}")
set(doc "${root}/usr/share/doc/tovarin-host")
file(MAKE_DIRECTORY "${root}/DEBIAN" "${root}/usr/bin" "${root}/usr/${PLUGIN_DIR}"
     "${root}/usr/${LIST_DIR}" "${root}/lib/systemd/system" "${doc}"
     "${root}/usr/share/man/man1")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# Stripped as dh_strip strips: the symbols a debugger wants are no use to
# the program, nor to the plug-in, whose two exports stay.
run("${STRIP}" --remove-section=.comment --remove-section=.note -o "${root}/usr/bin/tovarin-host" "${HOST}")
get_filename_component(plugin_name "${PLUGIN}" NAME)
run("${STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded
    -o "${root}/usr/${PLUGIN_DIR}/${plugin_name}" "${PLUGIN}")
file(COPY "${LIST}" DESTINATION "${root}/usr/${LIST_DIR}")
file(COPY "${UNIT}" DESTINATION "${root}/lib/systemd/system")
file(COPY "${COPYRIGHT}" DESTINATION "${doc}")
file(COPY ${DOCS} DESTINATION "${doc}")

# gzip -n: no name or time inside, the same bytes every time. Policy wants
# changelogs compressed, and any other document over 4 kB.
function(compress file)
  run(gzip -9nf "${file}")
endfunction()
file(COPY "${CHANGELOG}" DESTINATION "${doc}")
get_filename_component(changelog_name "${CHANGELOG}" NAME)
file(RENAME "${doc}/${changelog_name}" "${doc}/changelog")
compress("${doc}/changelog")
file(GLOB_RECURSE documents "${doc}/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "/copyright$" AND NOT document MATCHES "\\.gz$")
    compress("${document}")
  endif()
endforeach()

# The manual page: the program's own help, at 80 columns.
execute_process(COMMAND ${CMAKE_COMMAND} -E env COLUMNS=80 ${EMULATOR} "${HOST}" --help
                OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${HOST} --help failed (${rc}): the manual page is made from it")
endif()
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
# The month of the commit, not of the build.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP month "%B %Y" UTC)
file(WRITE "${root}/usr/share/man/man1/tovarin-host.1"
".TH TOVARIN-HOST 1 \"${month}\" \"tovarin-host ${VERSION}\" \"User Commands\"
.SH NAME
tovarin-host \\- drive a Tovarin focuser through its TheSkyX plug-in, or serve it over Alpaca
.SH SYNOPSIS
.B tovarin-host
[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]
.SH DESCRIPTION
.nf
${help}.fi
.PP
\\fBtovarin-host\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR tells of each command.
.SH FILES
.TP
.I ~/.config/tovarin/settings.ini
the serial port and the Alpaca device's identity (\\fB\\-\\-settings\\fR for another).
.TP
.I /usr/${PLUGIN_DIR}/${plugin_name}
the plug-in, which TheSkyX on Linux loads from its own folder: see
.IR /usr/share/doc/tovarin-host .
.TP
.I /lib/systemd/system/tovarin-host.service
\\fBtovarin-host serve\\fR as the system user \\fItovarin\\fR, with its settings in
.IR /var/lib/tovarin/settings.ini ;
disabled until \\fBsystemctl enable \\-\\-now tovarin-host\\fR.
.SH SEE ALSO
.I /usr/share/doc/tovarin-host/
")
compress("${root}/usr/share/man/man1/tovarin-host.1")

file(GLOB scripts "${SCRIPTS}/postinst" "${SCRIPTS}/prerm" "${SCRIPTS}/postrm")
file(COPY ${scripts} DESTINATION "${root}/DEBIAN")

# Modes as dpkg-deb wants them and the program needs: directories and
# programs 0755, everything else 0644; every file of the commit's time.
file(GLOB_RECURSE files LIST_DIRECTORIES true "${root}/*")
foreach(file IN LISTS files)
  if(IS_DIRECTORY "${file}" OR file MATCHES "/usr/bin/[^/]+$" OR file MATCHES "/DEBIAN/(postinst|prerm|postrm)$")
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# What dpkg checks after unpacking (md5sums) and what apt shows (the size,
# in KiB: each file rounded up, each directory one).
set(md5sums "")
set(kib 0)
file(GLOB_RECURSE payload LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
list(SORT payload)
foreach(path IN LISTS payload)
  if(path MATCHES "^DEBIAN")
    continue()
  endif()
  if(IS_DIRECTORY "${root}/${path}")
    math(EXPR kib "${kib} + 1")
  else()
    file(MD5 "${root}/${path}" md5)
    string(APPEND md5sums "${md5}  ${path}\n")
    file(SIZE "${root}/${path}" size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endif()
endforeach()
file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")

tovarin_debian_depends(depends "${READELF}"
                       "${root}/usr/bin/tovarin-host;${root}/usr/${PLUGIN_DIR}/${plugin_name}")
file(WRITE "${root}/DEBIAN/control"
"Package: tovarin-host
Version: ${VERSION}
Architecture: ${ARCH}
Maintainer: ${MAINTAINER}
Installed-Size: ${kib}
Depends: ${depends}, adduser
Section: science
Priority: optional
Description: Tovarin focuser: command line, Alpaca server, TheSkyX plug-in
 tovarin-host drives a Tovarin motorised focuser on a serial port through
 the Tovarin plug-in, loaded the way TheSkyX loads it: its status, moves,
 a check before a night, and a simulated focuser for the bench.
 .
 tovarin-host serve offers the focuser to every program that speaks
 Alpaca, on this machine and on the network; tovarin-host.service runs it
 as a system user of its own once enabled.
 .
 The plug-in for TheSkyX on Linux is in /usr/${PLUGIN_DIR} and its hardware
 list in /usr/${LIST_DIR}, for TheSkyX's own folder.
")
foreach(file md5sums control)
  file(CHMOD "${root}/DEBIAN/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

run(find "${root}" -exec touch -h -d "@${epoch}" {} +)
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
    dpkg-deb --root-owner-group -Zxz --build "${root}" "${OUTPUT}")
file(REMOVE_RECURSE "${root}")
