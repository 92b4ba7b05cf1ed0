# common.tcl --
#
#	Sourced by every test file: tcltest, the namespace vt with the
#	package's library, and the helpers, one file for each seam, in lib/:
#	  lib/child.tcl	    the child runner (vt::run) and the scratch
#			    directory, files as bytes, texts quoted for a
#			    child, threads, stderr markers, encodings, the
#			    decimal-comma locale;
#	  lib/fixtures.tcl  the committed fixtures and the renderings of one
#			    text or series in several file types;
#	  lib/png.tcl	    the PNG decoder and writer on Tcl's zlib and
#			    binary, module matrices of images;
#	  lib/readers.tcl   ZXingReader, zbarimg and the programs that turn
#			    SVG, EPS, PDF, XBM and PBM into images they
#			    read, text renderings read back;
#	  lib/tk.tcl	    Xvfb and Tk photos for the Tk tests.
#	lib/writers.tcl, the table of the file writers' shared cases, is
#	sourced by eps.test, svg.test and text.test. README in this folder
#	says which test file holds which behaviour.
#
#	A module matrix is a list of rows, each a string of 0 (light) and 1
#	(dark) characters, top row first.
#
#	The suite runs under Tcl 8.6 and Tcl 9.0 alike, so test code
#	- names namespace variables from the global namespace ($::vt::library):
#	  inside namespace code Tcl 9 no longer falls back from a relative
#	  name such as $vt::library to the global one;
#	- decodes bytes that need not be valid UTF-8 with vt::from_utf8 or
#	  vt::slurp, and encodes a text into an encoding that may lack some of
#	  its characters with vt::to_bytes (Tcl 9's encodings refuse what 8.6
#	  replaced);
#	- spells characters beyond U+FFFF as $::vt::smile does (Tcl 9 takes
#	  \U escapes, Debian's 8.6 surrogate pairs), runs no expr on a digit
#	  string that may start with 0 (Tcl 9 reads it as a decimal number),
#	  and takes the library's file name from $::vt::library (Tcl 9's is
#	  libtcl9vornel0.1.so);
#	- starts threads in threadsh (vt::run -shell $::vt::threadsh,
#	  constraint threadsh) with its vthread commands, not the Thread
#	  package, which Tcl 9 lacks here.
#
#	vt::run and the helpers that need no outside program also work in a
#	Windows tclsh, where windows.test runs.

package require tcltest 2.5
namespace import -force ::tcltest::*

namespace eval vt {
    variable here [file dirname [file normalize [info script]]]
    variable library
    if {[info exists ::env(VORNEL_LIBRARY)]} {
        set library $::env(VORNEL_LIBRARY)
    } else {
        set library [lindex [glob -nocomplain [file join $here .. build \
                vornel* libvornel*]] 0]
    }
    variable counter 0
    # U+1F600 as this Tcl spells it in a string: one character on Tcl 9; on
    # Tcl 8.6, whose strings hold 16-bit units, a surrogate pair, which its
    # UTF-8 conversion joins into the character's four bytes. (On Tcl 9 a
    # pair of \u escapes makes two lone surrogates.)
    variable smile [expr {[encoding convertto utf-8 "\U0001F600"] eq "\xf0\x9f\x98\x80"
            ? "\U0001F600" : "\ud83d\ude00"}]
}

foreach part {child fixtures png readers tk} {
    source [file join $::vt::here lib $part.tcl]
}
unset part
