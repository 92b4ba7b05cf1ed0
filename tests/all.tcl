# all.tcl --
#
#	Runs the vornel test suite: every *.test file here, or those named
#	with -file, each in a tclsh of its own (the package's settings are
#	process-wide). runAllTests itself always exits 0, so this script
#	exits 1 when a test failed or a test file could not be run.
#	README in this folder says which file holds which behaviour.

package require tcltest 2.5
namespace import ::tcltest::*

# The test files are UTF-8; tclsh reads a file in the system encoding,
# which the locale sets, so every test file runs in a UTF-8 locale.
set ::env(LC_ALL) C.UTF-8

configure -testdir [file dirname [file normalize [info script]]] {*}$argv

set ::vornel_failed 0
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    variable failFiles
    if {$numTests(Failed) > 0 || [llength $failFiles] > 0} {
        set ::vornel_failed 1
    }
    # A test file that errored is listed only in runAllTests' own frame.
    if {[info level] >= 3 && [uplevel 2 {info exists testFileFailures}]} {
        set ::vornel_failed 1
    }
}
runAllTests
exit $::vornel_failed
