# tovarin_import_library(<name> <def file>): a target <name> that links the
# import library llvm-dlltool makes from a .def file. The .def names carry the
# 32-bit __stdcall decoration (HeapAlloc@12), which the 32-bit library keeps
# for its symbols but not for the names it imports, and the 64-bit library,
# with no decoration at all, drops.
function(tovarin_import_library name def)
  file(READ ${def} text)
  if(TOVARIN_MSVC_ARCH STREQUAL "i686")
    set(kill -k)
  else()
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(kill "")
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  file(WRITE ${generated} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set(library ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${library}
                     COMMAND ${TOVARIN_DLLTOOL} -m ${TOVARIN_DLLTOOL_MACHINE} -d ${generated}
                             -l ${library} ${kill}
                     DEPENDS ${generated}
                     COMMENT "Import library ${name}.lib")
  add_custom_target(${name}_import DEPENDS ${library})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${library})
  add_dependencies(${name} ${name}_import)
endfunction()
