# Run by CPack once it has made the package (CPACK_POST_BUILD_SCRIPTS): the
# archive is written again so that the same commit gives the same bytes
# wherever it is built, and SHA256SUMS beside it lists its hash, and those of
# the packages the build made reproducible itself (CPACK_TOVARIN_BUILT: the
# Windows installer, the Debian package).
include(${CPACK_TOVARIN_SOURCE_DIR}/packaging/source-date.cmake)
tovarin_source_date(epoch "${CPACK_TOVARIN_SOURCE_DIR}" "${CPACK_TOVARIN_GIT}")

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
foreach(package IN LISTS CPACK_TOVARIN_BUILT)
  if(NOT EXISTS "${package}")
    message(FATAL_ERROR "${package} is missing: build it before packing")
  endif()
  file(SHA256 "${package}" hash)
  get_filename_component(name "${package}" NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
# Beside the packages where CPack puts them (it made them in a folder of its own).
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
message(STATUS "SHA256SUMS: ${sums}")
