# child.tcl --
#
#	Helpers of memcheck.test, failalloc.test and faults.test: children
#	that work in a folder of their own, valgrind's command line and its
#	XML reports.

namespace eval fa {
    variable counter 0
    # The package and the libraries it hands work to, as valgrind names
    # their objects (the failalloc shim is none of them).
    variable package_objects {^\S*/(libvornel[0-9.]*|libqrencode|libpng[0-9]*)\.so}
}

# fa::run script ?option value ...? --
#	vt::run in a fresh working directory that every user may write, so
#	that the names one child leaves behind never meet another's.
proc fa::run {script args} {
    variable counter
    set dir [vt::tmp fa-[incr counter]]
    file delete -force $dir
    file mkdir $dir
    file attributes $dir -permissions 0777
    return [vt::run $script -dir $dir {*}$args]
}

# fa::valgrind_prefix xmlfile ?option ...? --
#	The command words that run a child under memcheck with an XML report.
#	Allocator functions outside the C library are left alone
#	(nouserintercepts), so that a preloaded shim keeps its wrappers.
proc fa::valgrind_prefix {xmlfile args} {
    return [list [auto_execok valgrind] --tool=memcheck --leak-check=full \
            --errors-for-leak-kinds=definite --error-exitcode=99 \
            --soname-synonyms=somalloc=nouserintercepts --num-callers=30 \
            --xml=yes --xml-file=$xmlfile --log-file=$xmlfile.log {*}$args]
}

# fa::valgrind_errors xmlfile --
#	The errors of a valgrind XML report: a list of dicts with kind
#	(InvalidRead, Leak_DefinitelyLost ...), what (the headline) and
#	frames (one "object function file:line" string per frame of every
#	stack of the error).
proc fa::valgrind_errors {xmlfile} {
    set xml [vt::slurp $xmlfile utf-8]
    set errors {}
    foreach block [regexp -all -inline {<error>.*?</error>} $xml] {
        regexp {<kind>([^<]*)</kind>} $block -> kind
        set what ""
        if {![regexp {<what>([^<]*)</what>} $block -> what]} {
            regexp {<xwhat>\s*<text>([^<]*)</text>} $block -> what
        }
        set frames {}
        foreach frame [regexp -all -inline {<frame>.*?</frame>} $block] {
            set parts {}
            foreach tag {obj fn file line} {
                set value ?
                regexp "<$tag>(\[^<\]*)</$tag>" $frame -> value
                lappend parts $value
            }
            lassign $parts obj fn file line
            lappend frames "$obj $fn $file:$line"
        }
        lappend errors [dict create kind $kind what $what frames $frames]
    }
    return $errors
}

# fa::valgrind_verdict xmlfile --
#	What a memcheck report holds against the package: every definitely
#	lost block whose allocation passed through the package, libqrencode or
#	libpng, and every error other than a leak anywhere (an invalid access
#	in Tcl or the C library is as likely the package's doing). Leaks of
#	Tcl's own that never pass through the package, and blocks only
#	possibly lost (Tcl's allocator keeps pointers into the middle of its
#	blocks), are not counted. Returns a list of
#	short descriptions; empty when all is well. A report that valgrind
#	did not finish counts against the package too.
proc fa::valgrind_verdict {xmlfile} {
    variable package_objects
    if {![file exists $xmlfile]} {
        return [list "no valgrind report"]
    }
    if {![string match *</valgrindoutput>* [vt::slurp $xmlfile]]} {
        return [list "valgrind report unfinished"]
    }
    set found {}
    foreach error [fa::valgrind_errors $xmlfile] {
        set frames [dict get $error frames]
        set kind [dict get $error kind]
        set ours [expr {[lsearch -regexp $frames $package_objects] >= 0}]
        if {($ours && $kind eq "Leak_DefinitelyLost")
                || ![string match Leak_* $kind]} {
            lappend found "[dict get $error kind]: [dict get $error what]\
                    [join [lrange $frames 0 7] { <- }]"
        }
    }
    return $found
}

# fa::lines text --
#	The lines of text without the last line end.
proc fa::lines {text} {
    if {$text eq ""} {
        return {}
    }
    return [split [string trimright $text \n] \n]
}
