# Run by CPack once it has made the package (CPACK_POST_BUILD_SCRIPTS): the
# archive is written again so that the same commit gives the same bytes
# wherever it is built, and SHA256SUMS beside it lists its hash.
#
# The time every entry carries is SOURCE_DATE_EPOCH when set, otherwise the
# time of the commit the sources are at; sources without git (a tarball,
# which keeps its files' times) give their top CMakeLists.txt's time.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "" AND CPACK_TOVARIN_GIT)
  execute_process(COMMAND "${CPACK_TOVARIN_GIT}" -C "${CPACK_TOVARIN_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  file(TIMESTAMP "${CPACK_TOVARIN_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
  message(STATUS "No commit to date the package by: its files carry the time of "
                 "CMakeLists.txt (set SOURCE_DATE_EPOCH to choose another)")
endif()

set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(CPACK_TOVARIN_PYTHON)
    execute_process(COMMAND "${CPACK_TOVARIN_PYTHON}"
                            "${CPACK_TOVARIN_SOURCE_DIR}/packaging/reproducible-archive.py"
                            "${package}" "${epoch}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot rewrite ${package} reproducibly")
    endif()
  else()
    message(WARNING "${package} is as CPack made it, not reproducible: that needs python3")
  endif()
  file(SHA256 "${package}" hash)
  get_filename_component(name "${package}" NAME)
  # The form sha256sum -c and shasum -a 256 -c read.
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
# Beside the packages where CPack puts them (it made them in a folder of its own).
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
message(STATUS "SHA256SUMS: ${sums}")
