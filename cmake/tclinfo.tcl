# tclinfo.tcl --
#
#	Printed by the tclsh a build is for, read by VornelTcl.cmake: one
#	NAME=VALUE line each for the version, the folders Tcl was installed
#	with and its package path (a CMake list).

puts "VERSION=[info tclversion]"
puts "PATCHLEVEL=[info patchlevel]"
puts "LIBDIR=[tcl::pkgconfig get libdir,runtime]"
puts "INCLUDEDIR=[tcl::pkgconfig get includedir,runtime]"
puts "PKGPATH=[join $tcl_pkgPath {;}]"
