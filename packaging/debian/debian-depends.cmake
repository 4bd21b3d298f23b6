# The Depends of a program's Debian package: for each shared library it
# needs, the Debian package holding it, at least at the version that brought
# the newest symbol version the program uses of it (readelf's version needs).
# dpkg-shlibdeps finds the same from the packages' symbols files, but only
# for libraries of the build machine's own architecture: a cross build's
# come from Debian's *-cross packages, which have none. The versions are
# those of Debian's symbols files, the newest any symbol of a version node
# has (never weaker than dpkg-shlibdeps's answer, which a test compares on a
# native build).

# Debian's libstdc++6, per version node.
set(tovarin_debian_libstdcxx
  GLIBCXX_3.4=4.1.1 GLIBCXX_3.4.1=4.1.1 GLIBCXX_3.4.2=4.1.1 GLIBCXX_3.4.3=4.1.1
  GLIBCXX_3.4.4=4.1.1 GLIBCXX_3.4.5=4.1.1 GLIBCXX_3.4.6=4.1.1 GLIBCXX_3.4.7=4.1.1
  GLIBCXX_3.4.8=4.1.1 GLIBCXX_3.4.9=4.2.1 GLIBCXX_3.4.10=4.3 GLIBCXX_3.4.11=4.4
  GLIBCXX_3.4.12=4.4 GLIBCXX_3.4.13=4.4.2 GLIBCXX_3.4.14=4.5 GLIBCXX_3.4.15=4.6
  GLIBCXX_3.4.16=4.6 GLIBCXX_3.4.17=4.7 GLIBCXX_3.4.18=4.8 GLIBCXX_3.4.19=4.8
  GLIBCXX_3.4.20=4.9 GLIBCXX_3.4.21=5.2 GLIBCXX_3.4.22=6 GLIBCXX_3.4.23=10.2
  GLIBCXX_3.4.24=7 GLIBCXX_3.4.25=8 GLIBCXX_3.4.26=9 GLIBCXX_3.4.27=9.1
  GLIBCXX_3.4.28=10.2 GLIBCXX_3.4.29=11 GLIBCXX_3.4.30=12
  CXXABI_1.3=4.1.1 CXXABI_1.3.1=4.1.1 CXXABI_1.3.2=4.3 CXXABI_1.3.3=4.3 CXXABI_1.3.4=4.3
  CXXABI_1.3.5=4.3 CXXABI_1.3.6=4.3 CXXABI_1.3.7=4.3 CXXABI_1.3.8=4.3 CXXABI_1.3.9=5
  CXXABI_1.3.10=6 CXXABI_1.3.11=10.2 CXXABI_1.3.12=9 CXXABI_1.3.13=11
  # ARM's own, since GCC 4.4 (armhf).
  CXXABI_ARM_1.3.3=4.4.0)
# Debian's libgcc-s1, per version node (GCC_3.5 is ARM's).
set(tovarin_debian_libgcc
  GCC_3.0=3.0 GCC_3.3=3.3 GCC_3.3.1=3.3.1 GCC_3.4=3.4 GCC_3.4.2=3.4.2 GCC_3.4.4=3.4.4
  GCC_3.5=3.5 GCC_4.0.0=4.0 GCC_4.2.0=4.2 GCC_4.3.0=4.3 GCC_4.7.0=4.7 GCC_4.8.0=4.8
  GCC_7.0.0=7 GCC_12.0.0=12)

# Sets `out` to the Depends of the programs and libraries `binaries`, read
# with `readelf`.
function(tovarin_debian_depends out readelf binaries)
  set(needed "")
  set(needs "")
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${readelf}" --wide -d -V "${binary}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${readelf} cannot read ${binary}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^[\n]*\\[[^]\n]+\\]" rows "${dump}")
    string(REGEX REPLACE "\\(NEEDED\\)[^[\n]*\\[([^]\n]+)\\]" "\\1" libraries "${rows}")
    list(APPEND needed ${libraries})
    # The version needs, as "library|node".
    string(REPLACE "\n" ";" lines "${dump}")
    set(file "")
    foreach(line IN LISTS lines)
      if(line MATCHES "File: ([^ ]+)")
        set(file "${CMAKE_MATCH_1}")
      elseif(line MATCHES "Name: ([^ ]+)" AND NOT file STREQUAL "")
        list(APPEND needs "${file}|${CMAKE_MATCH_1}")
      elseif(line MATCHES "^Version (symbols|definition)")
        set(file "")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES needed)

  set(names "")
  foreach(library IN LISTS needed)
    if(library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|libpthread\\.so\\.0|libdl\\.so\\.2|librt\\.so\\.1|ld-linux.*)$")
      set(package libc6)
    elseif(library STREQUAL "libstdc++.so.6")
      set(package libstdc++6)
      set(table ${tovarin_debian_libstdcxx})
    elseif(library STREQUAL "libgcc_s.so.1")
      set(package libgcc-s1)
      set(table ${tovarin_debian_libgcc})
    else()
      message(FATAL_ERROR "${binaries} need ${library}, whose Debian package is not known here: "
                          "add it to ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    list(FIND names ${package} known)
    if(known EQUAL -1)
      list(APPEND names ${package})
      set(newest_${package} "")
    endif()
    foreach(need IN LISTS needs)
      string(FIND "${need}" "|" bar)
      string(SUBSTRING "${need}" 0 ${bar} of)
      if(NOT of STREQUAL library)
        continue()
      endif()
      math(EXPR bar "${bar} + 1")
      string(SUBSTRING "${need}" ${bar} -1 node)
      if(package STREQUAL "libc6" AND node MATCHES "^GLIBC_([0-9.]+)$")
        set(version "${CMAKE_MATCH_1}")
      else()
        set(version "")
        if(NOT package STREQUAL "libc6")
          foreach(row IN LISTS table)
            if(row MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL node)
              set(version "${CMAKE_MATCH_2}")
            endif()
          endforeach()
        endif()
        if(version STREQUAL "")
          message(FATAL_ERROR "${binaries} need ${node} of ${library}, whose Debian version is not "
                              "known here: add it to ${CMAKE_CURRENT_FUNCTION_LIST_FILE} from "
                              "the symbols file of ${package}")
        endif()
      endif()
      if(newest_${package} STREQUAL "" OR version VERSION_GREATER newest_${package})
        set(newest_${package} "${version}")
      endif()
    endforeach()
  endforeach()
  list(SORT names)
  set(depends "")
  foreach(package IN LISTS names)
    if(newest_${package} STREQUAL "")
      list(APPEND depends "${package}")
    else()
      list(APPEND depends "${package} (>= ${newest_${package}})")
    endif()
  endforeach()
  list(JOIN depends ", " depends)
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()
