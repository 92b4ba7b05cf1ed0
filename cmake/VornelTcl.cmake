# VornelTcl.cmake -- the Tcl a build is for.
#
# Either learnt from one tclsh, or given as cache variables (a cross build,
# whose tclsh cannot run here). Inputs, all optional:
#   TCL_TCLSH         the tclsh of that Tcl (the tclsh on the path when
#                     nothing else is given)
#   TCL_INCLUDE_DIR   folder of tcl.h
#   TCL_STUB_LIBRARY  the stub library an extension links
#   TCL_LIBRARY       the shared libtcl a program links (the test helpers
#                     and the benchmark; the package never links it)
#   TCL_PACKAGE_PATH  the folders that Tcl searches for packages (a list)
# When TCL_INCLUDE_DIR and TCL_STUB_LIBRARY are both given, no tclsh is run:
# the version comes from that tcl.h, and TCL_LIBRARY and TCL_PACKAGE_PATH
# stay as given (possibly empty). Otherwise the tclsh tells its version, its
# library and include folders and its package path, and the tclConfig.sh in
# its library folder names the stub library, the shared library and its
# prefix; a variable given beside it wins over what it tells. Sets:
#   TCL_VERSION        major.minor, e.g. 8.6 or 9.0
#   TCL_MAJOR_VERSION  8 or 9
#   TCL_PATCHLEVEL     e.g. 9.0.4
#   TCL_INCLUDE_DIR, TCL_STUB_LIBRARY, TCL_LIBRARY, TCL_PACKAGE_PATH
#   TCL_PREFIX         the prefix that Tcl was installed with (empty when
#                      given as cache variables)
# Stops with an error when the package's own inputs (headers, stub library)
# cannot be found, so that a build never mixes the headers of one Tcl with
# the libraries of another.

set(TCL_INCLUDE_DIR "" CACHE PATH "Folder of tcl.h (given with TCL_STUB_LIBRARY, no tclsh is run)")
set(TCL_STUB_LIBRARY "" CACHE FILEPATH "Tcl stub library the extension links")
set(TCL_LIBRARY "" CACHE FILEPATH "Shared libtcl, for the test helpers and the benchmark")
set(TCL_PACKAGE_PATH "" CACHE STRING "Folders that Tcl searches for packages (a list)")

# tcl.h's TCL_VERSION and TCL_PATCH_LEVEL, into version and patchlevel.
function(_vornel_tcl_h_version dir version patchlevel)
  if(NOT EXISTS ${dir}/tcl.h)
    message(FATAL_ERROR "no tcl.h in ${dir}: install Tcl's development files")
  endif()
  file(STRINGS ${dir}/tcl.h _lines
    REGEX "^#[ \t]*define[ \t]+TCL_(VERSION|PATCH_LEVEL)[ \t]")
  set(${version} "" PARENT_SCOPE)
  set(${patchlevel} "" PARENT_SCOPE)
  foreach(_line ${_lines})
    if(_line MATCHES "TCL_VERSION[ \t]+\"([^\"]*)\"")
      set(${version} ${CMAKE_MATCH_1} PARENT_SCOPE)
    elseif(_line MATCHES "TCL_PATCH_LEVEL[ \t]+\"([^\"]*)\"")
      set(${patchlevel} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

if(TCL_INCLUDE_DIR AND TCL_STUB_LIBRARY)
  _vornel_tcl_h_version(${TCL_INCLUDE_DIR} TCL_VERSION TCL_PATCHLEVEL)
  if(NOT TCL_VERSION)
    message(FATAL_ERROR "${TCL_INCLUDE_DIR}/tcl.h names no TCL_VERSION")
  endif()
  if(NOT EXISTS ${TCL_STUB_LIBRARY})
    message(FATAL_ERROR "TCL_STUB_LIBRARY ${TCL_STUB_LIBRARY} does not exist")
  endif()
  set(TCL_PREFIX "")
  set(_vornel_tcl_from "as given")
else()
  find_program(TCL_TCLSH NAMES tclsh DOC "tclsh of the Tcl to build for")
  if(NOT TCL_TCLSH)
    message(FATAL_ERROR "no tclsh found: install Tcl, give -DTCL_TCLSH=/path/to/tclsh, "
      "or give TCL_INCLUDE_DIR and TCL_STUB_LIBRARY")
  endif()
  execute_process(
    COMMAND ${TCL_TCLSH} ${CMAKE_CURRENT_LIST_DIR}/tclinfo.tcl
    OUTPUT_VARIABLE _vornel_tcl_info
    ERROR_VARIABLE _vornel_tcl_error
    RESULT_VARIABLE _vornel_tcl_status)
  if(NOT _vornel_tcl_status EQUAL 0)
    message(FATAL_ERROR "${TCL_TCLSH} does not run: ${_vornel_tcl_error}")
  endif()
  foreach(_key VERSION PATCHLEVEL LIBDIR INCLUDEDIR PKGPATH)
    if(NOT _vornel_tcl_info MATCHES "(^|\n)${_key}=([^\n]*)")
      message(FATAL_ERROR "${TCL_TCLSH} did not report ${_key}")
    endif()
    set(_vornel_tcl_${_key} "${CMAKE_MATCH_2}")
  endforeach()
  set(TCL_VERSION ${_vornel_tcl_VERSION})
  set(TCL_PATCHLEVEL ${_vornel_tcl_PATCHLEVEL})

  # tcl.h of exactly this version.
  if(NOT TCL_INCLUDE_DIR)
    set(TCL_INCLUDE_DIR ${_vornel_tcl_INCLUDEDIR})
  endif()
  _vornel_tcl_h_version(${TCL_INCLUDE_DIR} _vornel_tcl_h_version _vornel_tcl_h_patchlevel)
  if(NOT _vornel_tcl_h_version STREQUAL TCL_VERSION)
    message(FATAL_ERROR "${TCL_INCLUDE_DIR}/tcl.h is not the one of Tcl ${TCL_VERSION}")
  endif()

  # tclConfig.sh: Debian keeps it below the multiarch library folder, a Tcl
  # built from its sources in the library folder itself.
  set(_vornel_tcl_config "")
  foreach(_dir ${_vornel_tcl_LIBDIR}/tcl${TCL_VERSION} ${_vornel_tcl_LIBDIR})
    if(EXISTS ${_dir}/tclConfig.sh)
      set(_vornel_tcl_config ${_dir}/tclConfig.sh)
      break()
    endif()
  endforeach()
  if(NOT _vornel_tcl_config)
    message(FATAL_ERROR "no tclConfig.sh in ${_vornel_tcl_LIBDIR} for Tcl ${TCL_VERSION}: install its development files")
  endif()
  file(STRINGS ${_vornel_tcl_config} _vornel_tcl_config_lines REGEX "^TCL_[A-Z_]+=")
  foreach(_line ${_vornel_tcl_config_lines})
    if(_line MATCHES "^(TCL_[A-Z_]+)='?([^']*)'?$")
      set(_vornel_cfg_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT _vornel_cfg_TCL_VERSION STREQUAL TCL_VERSION)
    message(FATAL_ERROR "${_vornel_tcl_config} is for Tcl ${_vornel_cfg_TCL_VERSION}, not ${TCL_VERSION}")
  endif()
  if(NOT TCL_STUB_LIBRARY)
    set(TCL_STUB_LIBRARY ${_vornel_cfg_TCL_STUB_LIB_PATH})
  endif()
  if(NOT EXISTS ${TCL_STUB_LIBRARY})
    message(FATAL_ERROR "${TCL_STUB_LIBRARY}, the stub library of Tcl ${TCL_VERSION}, is missing")
  endif()
  # libtcl only serves programs that embed Tcl; whoever needs it checks it.
  if(NOT TCL_LIBRARY AND EXISTS ${_vornel_tcl_LIBDIR}/${_vornel_cfg_TCL_LIB_FILE})
    set(TCL_LIBRARY ${_vornel_tcl_LIBDIR}/${_vornel_cfg_TCL_LIB_FILE})
  endif()
  if(NOT TCL_PACKAGE_PATH)
    set(TCL_PACKAGE_PATH ${_vornel_tcl_PKGPATH})
  endif()
  set(TCL_PREFIX ${_vornel_cfg_TCL_PREFIX})
  set(_vornel_tcl_from "from ${TCL_TCLSH}")
endif()

string(REGEX REPLACE "\\..*" "" TCL_MAJOR_VERSION ${TCL_VERSION})
message(STATUS "Tcl ${TCL_PATCHLEVEL} ${_vornel_tcl_from}: headers ${TCL_INCLUDE_DIR}, stubs ${TCL_STUB_LIBRARY}")
