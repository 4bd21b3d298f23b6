# The Windows installer, made by NSIS's makensis (Debian's nsis) from
# tovarin.nsi: tovarin-host.exe and both widths of Tovarin.dll in one setup
# program, which puts the DLL of TheSkyX's own width where TheSkyX loads it.
# The 32-bit DLL is built here as a build of its own, as the windows-x86
# preset builds it, so that the windows preset makes the whole installer.
#
# Sets TOVARIN_INSTALLER, the setup program's path.
find_program(TOVARIN_MAKENSIS makensis)
if(NOT TOVARIN_MAKENSIS)
  message(FATAL_ERROR "the Windows installer needs NSIS's makensis (Debian: nsis), "
                      "or -DTOVARIN_WINDOWS_INSTALLER=OFF")
endif()
if(NOT TOVARIN_WINDOWS_HOST)
  message(FATAL_ERROR "the Windows installer holds tovarin-host.exe: it needs "
                      "-DTOVARIN_BUILD_WINDOWS_HOST=ON")
endif()

include(ExternalProject)
set(tovarin_x86_build ${PROJECT_BINARY_DIR}/x86)
set(TOVARIN_X86_PLUGIN ${tovarin_x86_build}/bin/Tovarin.dll)
ExternalProject_Add(tovarin_x86_plugin
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${tovarin_x86_build}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/windows-msvc-x86.cmake
             -DCMAKE_BUILD_TYPE=Release
             -DTOVARIN_WERROR=${TOVARIN_WERROR}
             -DTOVARIN_BUILD_HOST=OFF
             -DTOVARIN_BUILD_TESTS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target Tovarin
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TOVARIN_X86_PLUGIN}
  INSTALL_COMMAND "")

# TheSkyX's folders as Windows writes them.
foreach(name PLUGIN PLUGIN64 LIST)
  string(REPLACE "/" "\\" tovarin_nsis_${name} "${TOVARIN_${name}_SUBDIR}")
endforeach()
set(tovarin_nsi ${CMAKE_CURRENT_LIST_DIR}/tovarin.nsi)
# The documents, each by name, so that uninstalling removes exactly them.
file(GLOB tovarin_documents RELATIVE ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/docs/*)
set(tovarin_docs_nsh "!macro PlaceDocuments\n  SetOutPath \"$INSTDIR\\docs\"\n")
foreach(document IN LISTS tovarin_documents)
  string(APPEND tovarin_docs_nsh "  File \"${PROJECT_SOURCE_DIR}/docs/${document}\"\n")
endforeach()
string(APPEND tovarin_docs_nsh "  SetOutPath \"$INSTDIR\"\n!macroend\n!macro RemoveDocuments\n")
foreach(document IN LISTS tovarin_documents)
  string(APPEND tovarin_docs_nsh "  !insertmacro RemoveProgramFile \"docs\\${document}\"\n")
endforeach()
string(APPEND tovarin_docs_nsh "  RMDir \"$R0\\docs\"\n!macroend\n")
set(tovarin_docs_file ${CMAKE_CURRENT_BINARY_DIR}/documents.nsh)
file(WRITE ${tovarin_docs_file}.new "${tovarin_docs_nsh}")
file(COPY_FILE ${tovarin_docs_file}.new ${tovarin_docs_file} ONLY_IF_DIFFERENT)
set(tovarin_documents_paths "")
foreach(document IN LISTS tovarin_documents)
  list(APPEND tovarin_documents_paths ${PROJECT_SOURCE_DIR}/docs/${document})
endforeach()
set(tovarin_list ${CMAKE_CURRENT_BINARY_DIR}/${TOVARIN_LIST_FILE})

# The installer OUTPUT of version VERSION (a.b.c): the release's, or an
# older one for the upgrade test.
function(tovarin_nsis_installer output version)
  add_custom_command(OUTPUT ${output}
    COMMAND ${TOVARIN_MAKENSIS} -V2 -WX -NOCD -INPUTCHARSET UTF8
            -DVERSION=${version} -DVERSION_QUAD=${version}.0
            "-DCOPYRIGHT=${TOVARIN_COPYRIGHT}"
            -DOUTFILE=${output}
            -DHOST_EXE=${TOVARIN_WINDOWS_HOST}
            -DDLL64=$<TARGET_FILE:Tovarin> -DDLL32=${TOVARIN_X86_PLUGIN}
            "-DLIST=${tovarin_list}" "-DLIST_NAME=${TOVARIN_LIST_FILE}"
            "-DPLUGIN_SUBDIR=${tovarin_nsis_PLUGIN}" "-DPLUGIN64_SUBDIR=${tovarin_nsis_PLUGIN64}"
            "-DLIST_SUBDIR=${tovarin_nsis_LIST}"
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
            -DDOCUMENTS=${tovarin_docs_file}
            ${tovarin_nsi}
    DEPENDS ${tovarin_nsi} Tovarin ${TOVARIN_WINDOWS_HOST} ${TOVARIN_X86_PLUGIN} ${tovarin_list}
            ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${tovarin_docs_file} ${tovarin_documents_paths}
            tovarin_windows_host tovarin_x86_plugin
    COMMENT "The Windows installer: ${output}"
    VERBATIM)
endfunction()

# The file name says it is the setup program; NSIS warns of one named
# setup.exe, which Windows runs with compatibility shims.
set(TOVARIN_INSTALLER ${PROJECT_BINARY_DIR}/tovarin-${PROJECT_VERSION}-windows-setup.exe)
tovarin_nsis_installer(${TOVARIN_INSTALLER} ${PROJECT_VERSION})
add_custom_target(tovarin_windows_installer ALL DEPENDS ${TOVARIN_INSTALLER})
