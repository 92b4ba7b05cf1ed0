// probe.cpp -- what a Tcl-free source must not do: compiled by
// tests/boundary/check.cmake with the include folders of the Tcl-free core,
// it has to stop at the guard's #error.
#include <tcl.h>
