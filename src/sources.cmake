# Reads sources.txt, the one list that the package build, the fuzz build
# and the TEA build (Makefile.in) all read, relative to this folder:
#   VORNEL_TCL_SOURCE_FILES       the [tcl] section, the command layer;
#   VORNEL_TCL_FREE_SOURCE_FILES  the [tcl-free] section, the core;
#   VORNEL_SOURCE_FILES           both.
# A change to it configures again. vornel_tcl_free(target) compiles a
# target of [tcl-free] sources with tcl-guard/ ahead of every other include
# folder, so that an include of tcl.h there stops the build.
set(VORNEL_TCL_SOURCE_FILES "")
set(VORNEL_TCL_FREE_SOURCE_FILES "")
set(VORNEL_TCL_GUARD_DIR ${CMAKE_CURRENT_LIST_DIR}/tcl-guard)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sources.txt _vornel_source_lines REGEX "^[^#]")
set(_vornel_section "")
foreach(_line IN LISTS _vornel_source_lines)
  if(_line MATCHES "^\\[(.*)\\]$")
    set(_vornel_section ${CMAKE_MATCH_1})
  elseif(_vornel_section STREQUAL "tcl")
    list(APPEND VORNEL_TCL_SOURCE_FILES ${_line})
  elseif(_vornel_section STREQUAL "tcl-free")
    list(APPEND VORNEL_TCL_FREE_SOURCE_FILES ${_line})
  else()
    message(FATAL_ERROR "src/sources.txt: ${_line} is in no section [tcl] or [tcl-free]")
  endif()
endforeach()
set(VORNEL_SOURCE_FILES ${VORNEL_TCL_SOURCE_FILES} ${VORNEL_TCL_FREE_SOURCE_FILES})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sources.txt)

function(vornel_tcl_free target)
  target_include_directories(${target} BEFORE PRIVATE ${VORNEL_TCL_GUARD_DIR})
endfunction()
