# The version information of a Windows binary (VERSIONINFO): product, version,
# company and copyright as the project's, and the binary's own description.
# TOVARIN_COPYRIGHT is the LICENSE's copyright line, which the installer and
# the Debian packages show too.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" TOVARIN_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

# Writes OUTPUT, a resource script for FILE (a DLL when TYPE is DLL, else a
# program) described as DESCRIPTION.
function(tovarin_version_resource output type file description)
  if(type STREQUAL "DLL")
    set(tovarin_rc_type 0x2)
  else()
    set(tovarin_rc_type 0x1)
  endif()
  set(tovarin_rc_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(tovarin_rc_description "${description}")
  set(tovarin_rc_file "${file}")
  get_filename_component(tovarin_rc_name "${file}" NAME_WE)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/VersionInfo.rc.in" "${output}" @ONLY)
endfunction()
