# What an installation or a package holds, below its top folder: the plug-in
# PLUGIN in the host's plug-in folder, its hardware list, the README, the
# documents of docs/ and the licence, and tovarin-host (HOST) where it builds,
# with its systemd unit on Linux (where the plug-in is a .so).
include(${CMAKE_CURRENT_LIST_DIR}/install-folders.cmake)
set(expected
  "TheSkyX/${TOVARIN_PLUGIN_SUBDIR}/${PLUGIN}"
  "TheSkyX/${TOVARIN_LIST_SUBDIR}/${TOVARIN_LIST_FILE}"
  "share/doc/Tovarin/README.md"
  "share/doc/Tovarin/LICENSE")
file(GLOB tovarin_documents RELATIVE "${CMAKE_CURRENT_LIST_DIR}/../docs"
     "${CMAKE_CURRENT_LIST_DIR}/../docs/*")
foreach(document IN LISTS tovarin_documents)
  list(APPEND expected "share/doc/Tovarin/docs/${document}")
endforeach()
if(HOST)
  list(APPEND expected "bin/${HOST}")
  if(PLUGIN MATCHES "\\.so$")
    list(APPEND expected "lib/systemd/system/tovarin-host.service")
  endif()
endif()
