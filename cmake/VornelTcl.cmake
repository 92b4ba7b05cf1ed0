# VornelTcl.cmake -- the Tcl a build is for, learnt from one tclsh.
#
# Input: TCL_TCLSH, the tclsh of that Tcl (the tclsh on the path when not
# given). The tclsh tells its version, its library and include folders and
# its package path; the tclConfig.sh in its library folder names the stub
# library and the shared library. Sets:
#   TCL_VERSION        major.minor, e.g. 8.6 or 9.0
#   TCL_MAJOR_VERSION  8 or 9
#   TCL_PATCHLEVEL     e.g. 9.0.4
#   TCL_INCLUDE_DIR    folder of tcl.h
#   TCL_STUB_LIBRARY   the stub library an extension links
#   TCL_LIBRARY        the shared libtcl a program links
#   TCL_PACKAGE_PATH   the folders that tclsh searches for packages
# Stops with an error when any of them cannot be found, so that a build
# never mixes the headers of one Tcl with the libraries of another.

find_program(TCL_TCLSH NAMES tclsh DOC "tclsh of the Tcl to build for")
if(NOT TCL_TCLSH)
  message(FATAL_ERROR "no tclsh found: install Tcl or give -DTCL_TCLSH=/path/to/tclsh")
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
string(REGEX REPLACE "\\..*" "" TCL_MAJOR_VERSION ${TCL_VERSION})
set(TCL_PACKAGE_PATH ${_vornel_tcl_PKGPATH})

# tcl.h of exactly this version.
set(TCL_INCLUDE_DIR ${_vornel_tcl_INCLUDEDIR})
if(NOT EXISTS ${TCL_INCLUDE_DIR}/tcl.h)
  message(FATAL_ERROR "${TCL_TCLSH} (Tcl ${TCL_PATCHLEVEL}) has no tcl.h in ${TCL_INCLUDE_DIR}: install its development files")
endif()
file(STRINGS ${TCL_INCLUDE_DIR}/tcl.h _vornel_tcl_h_version
  REGEX "^#[ \t]*define[ \t]+TCL_VERSION[ \t]")
if(NOT _vornel_tcl_h_version MATCHES "\"${TCL_VERSION}\"")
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
set(TCL_STUB_LIBRARY ${_vornel_cfg_TCL_STUB_LIB_PATH})
set(TCL_LIBRARY ${_vornel_tcl_LIBDIR}/${_vornel_cfg_TCL_LIB_FILE})
foreach(_file TCL_STUB_LIBRARY TCL_LIBRARY)
  if(NOT EXISTS ${${_file}})
    message(FATAL_ERROR "${${_file}}, named by ${_vornel_tcl_config}, is missing")
  endif()
endforeach()

message(STATUS "Tcl ${TCL_PATCHLEVEL} from ${TCL_TCLSH}: headers ${TCL_INCLUDE_DIR}, stubs ${TCL_STUB_LIBRARY}")
