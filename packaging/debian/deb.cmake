# The Debian package of a Linux build, tovarin-host_<version>_<arch>.deb
# beside the build's archive: made by build-deb.cmake once the program and
# the plug-in are built, from what this file prepares. Sets TOVARIN_DEB
# (unset without dpkg-deb).
if(NOT TOVARIN_BUILD_HOST OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "the Debian package is of tovarin-host on Linux: it needs TOVARIN_BUILD_HOST")
endif()
# Debian's names of the architectures the presets build for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(tovarin_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(tovarin_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(tovarin_deb_arch armhf)
else()
  message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
# A Linux without Debian's tools builds all but the package.
find_program(TOVARIN_DPKG_DEB dpkg-deb)
if(NOT TOVARIN_DPKG_DEB)
  message(WARNING "dpkg-deb not found: no Debian package (Debian and Ubuntu have it in dpkg)")
  return()
endif()
set(TOVARIN_DEB_MAINTAINER "Tovarin maintainers <maintainers@users.noreply.c-seed-61920768.example>"
    CACHE STRING "The Debian package's Maintainer")
mark_as_advanced(TOVARIN_DPKG_DEB TOVARIN_DEB_MAINTAINER)

set(tovarin_deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(TOVARIN_DEB ${PROJECT_BINARY_DIR}/tovarin-host_${PROJECT_VERSION}_${tovarin_deb_arch}.deb)

# serve as the package's own system user, made by its postinst.
set(TOVARIN_DEB_SERVICE_UNIT ${tovarin_deb_dir}/tovarin-host.service)
tovarin_service_unit(${TOVARIN_DEB_SERVICE_UNIT} /usr/bin/tovarin-host "man:tovarin-host(1)"
  "# Installed by the Debian package tovarin-host, disabled: `sudo systemctl\n# enable --now tovarin-host` starts it, now and at every boot."
  "the package makes one" "User=tovarin\nGroup=tovarin")

# The copyright file: the licence of LICENSE, and of what the program carries.
string(REGEX REPLACE "^Copyright \\([cC]\\) " "" tovarin_holders "${TOVARIN_COPYRIGHT}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tovarin_license)
string(FIND "${tovarin_license}" "Permission is hereby granted" tovarin_at)
string(SUBSTRING "${tovarin_license}" ${tovarin_at} -1 tovarin_license)
string(STRIP "${tovarin_license}" tovarin_license)
string(REGEX REPLACE "\n\n" "\n.\n" tovarin_license "${tovarin_license}")
string(REGEX REPLACE "\n" "\n " tovarin_license " ${tovarin_license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${tovarin_deb_dir}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${tovarin_deb_dir}/changelog @ONLY)

set(tovarin_deb_docs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs)
file(GLOB tovarin_deb_documents ${PROJECT_SOURCE_DIR}/docs/*)
# The package carries the commit's time: it is made again when HEAD moves
# (a commit, a checkout), which HEAD's log records.
set(tovarin_deb_head "")
if(TOVARIN_GIT)
  execute_process(COMMAND ${TOVARIN_GIT} -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
                          --git-path logs/HEAD
                  OUTPUT_VARIABLE tovarin_deb_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT EXISTS "${tovarin_deb_head}")
    set(tovarin_deb_head "")
  endif()
endif()
add_custom_command(OUTPUT ${TOVARIN_DEB}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${TOVARIN_DEB} -DARCH=${tovarin_deb_arch}
          -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${TOVARIN_DEB_MAINTAINER}"
          -DHOST=$<TARGET_FILE:tovarin-host> -DPLUGIN=$<TARGET_FILE:Tovarin>
          "-DLIST=${CMAKE_CURRENT_BINARY_DIR}/${TOVARIN_LIST_FILE}" -DUNIT=${TOVARIN_DEB_SERVICE_UNIT}
          -DCOPYRIGHT=${tovarin_deb_dir}/copyright -DCHANGELOG=${tovarin_deb_dir}/changelog
          "-DDOCS=${tovarin_deb_docs}" -DSCRIPTS=${CMAKE_CURRENT_LIST_DIR}
          -DPLUGIN_DIR=${TOVARIN_DEB_PLUGIN_DIR} -DLIST_DIR=${TOVARIN_DEB_LIST_DIR}
          -DSTRIP=${CMAKE_STRIP} -DREADELF=${CMAKE_READELF}
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DSOURCE=${PROJECT_SOURCE_DIR} -DGIT=${TOVARIN_GIT}
          -P ${CMAKE_CURRENT_LIST_DIR}/build-deb.cmake
  DEPENDS tovarin-host Tovarin ${CMAKE_CURRENT_LIST_DIR}/build-deb.cmake
          ${CMAKE_CURRENT_LIST_DIR}/debian-depends.cmake ${CMAKE_CURRENT_LIST_DIR}/postinst
          ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm
          ${CMAKE_CURRENT_SOURCE_DIR}/source-date.cmake ${TOVARIN_DEB_SERVICE_UNIT}
          ${tovarin_deb_dir}/copyright ${tovarin_deb_dir}/changelog ${PROJECT_SOURCE_DIR}/README.md
          ${tovarin_deb_documents}
          "${CMAKE_CURRENT_BINARY_DIR}/${TOVARIN_LIST_FILE}" ${tovarin_deb_head}
  COMMENT "The Debian package: ${TOVARIN_DEB}"
  VERBATIM)
add_custom_target(tovarin_deb ALL DEPENDS ${TOVARIN_DEB})
