# Fails unless the documented table of installed files (DOCUMENT) names the
# folders the install uses: TheSkyX's two (install-folders.cmake), and BINDIR
# and DOCDIR below the prefix.
include(${CMAKE_CURRENT_LIST_DIR}/install-folders.cmake)
file(READ "${DOCUMENT}" text)
set(rows
  "| the plug-in (`libTovarin.so`, `Tovarin.dll`, `libTovarin.dylib`) | `<TheSkyX>/${TOVARIN_PLUGIN_SUBDIR}/` |"
  "| `${TOVARIN_LIST_FILE}` | `<TheSkyX>/${TOVARIN_LIST_SUBDIR}/` |"
  "| `tovarin-host` | `<prefix>/${BINDIR}/` |"
  "| `README.md`, `LICENSE` and these documents (`docs/`) | `<prefix>/${DOCDIR}/` |")
foreach(row IN LISTS rows)
  string(FIND "${text}" "\n${row}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the install table of ${DOCUMENT} lacks the row\n${row}")
  endif()
endforeach()
