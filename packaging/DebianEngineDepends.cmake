# Read by cpack: adds the Debian packages of the engine's shared libraries to the dependencies.
# The package's own library scan covers the program; the engine is packed in Data.spa where the
# scan cannot see it, so its libraries are scanned here and those the program does not already
# bring are added. dpkg-shlibdeps wants a source package's control file, so it runs in a folder
# that has one.
cmake_policy(VERSION 3.25)
function(vantrel_shlibdeps binary result)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/engine-depends")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "Source: vantrel\n")
  execute_process(COMMAND dpkg-shlibdeps -O "${binary}" WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps on ${binary} failed: ${err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" out "${out}")
  string(STRIP "${out}" out)
  string(REPLACE ", " ";" out "${out}")
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB" AND EXISTS "${VANTREL_ENGINE_BINARY}")
  vantrel_shlibdeps("${VANTREL_ENGINE_BINARY}" engine)
  vantrel_shlibdeps("${VANTREL_PROGRAM_BINARY}" program)
  set(program_names)
  foreach(dep IN LISTS program)
    string(REGEX REPLACE " .*" "" name "${dep}")
    list(APPEND program_names "${name}")
  endforeach()
  set(extra)
  foreach(dep IN LISTS engine)
    string(REGEX REPLACE " .*" "" name "${dep}")
    if(NOT name IN_LIST program_names)
      list(APPEND extra "${dep}")
    endif()
  endforeach()
  list(JOIN extra ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
