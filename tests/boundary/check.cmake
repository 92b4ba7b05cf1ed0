# check.cmake -- the ctest "boundary": compiles probe.cpp, which includes
# tcl.h, with the include folders of the Tcl-free core (INCLUDES, the
# vornel_core target's) and, after them, Tcl's own (TCL_INCLUDE_DIR), as a
# dependency's folder may bring it. Passes only when the guard of
# src/tcl-guard/ stops the compile: the core's sources cannot reach Tcl.
#
#   cmake -DCXX=... -DINCLUDES=dir;... -DTCL_INCLUDE_DIR=dir -DPROBE=probe.cpp -P check.cmake
set(_flags "")
foreach(_dir IN LISTS INCLUDES TCL_INCLUDE_DIR)
  list(APPEND _flags -I${_dir})
endforeach()
execute_process(COMMAND ${CXX} -fsyntax-only ${_flags} ${PROBE}
  RESULT_VARIABLE _code OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_code EQUAL 0)
  message(FATAL_ERROR "a source with the core's include folders compiles with tcl.h")
endif()
if(NOT _out MATCHES "\\[tcl-free\\] section of src/sources.txt includes tcl.h")
  message(FATAL_ERROR "the probe failed, but not at the guard:\n${_out}")
endif()
message(STATUS "the guard stops a Tcl-free source that includes tcl.h")
