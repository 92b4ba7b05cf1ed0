# child.tcl --
#
#	Child processes for memcheck.test, failalloc.test and faults.test:
#	like vt::run, but the child can run behind a command prefix
#	(valgrind, setpriv, unshare, sh), with changes to its environment,
#	with its standard output sent elsewhere, and under a time limit, so
#	that a deadlocked encode fails the test instead of hanging it. Also
#	reads valgrind's XML reports.
#
#	Each child gets a run directory of its own that every user may write
#	(a child running as another user still writes its result there).

namespace eval fa {
    variable counter 0
    # The package and the libraries it hands work to, as valgrind names
    # their objects (the failalloc shim is none of them).
    variable package_objects {^\S*/(libvornel[0-9.]*|libqrencode|libpng[0-9]*)\.so}
}

# fa::run script ?option value ...? --
#	Runs script in a child tclsh that has loaded the package. Options:
#	  -prefix cmd	 command words put before tclsh (default none)
#	  -env dict	 environment changes; an empty value unsets the name
#	  -dir dir	 the child's working directory (default: its run dir)
#	  -stdout path	 where the child's standard output goes (default: a
#			 file that the result's stdout holds)
#	  -timeout secs	 time limit (default 300); a child that reaches it
#			 is killed and exit is 124
#	  -preamble text script run before the package is loaded
#	Returns a dict: code and result (what catch gave for the script; code
#	-1 when the child never got to write them), stdout (bytes), stderr
#	(text), exit (the exit status of the whole command), run (the run
#	directory, which stays until the scratch directory goes).
proc fa::run {script args} {
    variable counter
    set opts [dict merge {-prefix {} -env {} -dir {} -stdout {} -timeout 300
            -preamble {}} $args]
    set run [vt::tmp run-[incr counter]]
    file delete -force $run
    file mkdir $run
    file attributes $run -permissions 0777
    set dir [dict get $opts -dir]
    if {$dir eq ""} {
        set dir $run
    }
    set scriptFile [file join $run child.tcl]
    set resultFile [file join $run result]
    set outFile [dict get $opts -stdout]
    if {$outFile eq ""} {
        set outFile [file join $run stdout]
    }
    set errFile [file join $run stderr]
    set f [open $scriptFile w]
    fconfigure $f -encoding utf-8
    puts $f [dict get $opts -preamble]
    puts $f [list load $vt::library Vornel]
    puts $f [list set ::fa_result_file $resultFile]
    puts $f [list cd $dir]
    puts $f "set ::fa_code \[catch {$script} ::fa_result\]"
    puts $f {
        set f [open $::fa_result_file w]
        fconfigure $f -encoding utf-8
        puts -nonewline $f [list $::fa_code $::fa_result]
        close $f
    }
    close $f

    set saved [array get ::env]
    dict for {name value} [dict get $opts -env] {
        if {$value eq ""} {
            unset -nocomplain ::env($name)
        } else {
            set ::env($name) $value
        }
    }
    set exit 0
    try {
        exec timeout -k 10 [dict get $opts -timeout] \
                {*}[dict get $opts -prefix] [interpreter] $scriptFile \
                >$outFile 2>$errFile
    } trap CHILDSTATUS {msg info} {
        set exit [lindex [dict get $info -errorcode] 2]
    } trap CHILDKILLED {msg info} {
        set exit [lindex [dict get $info -errorcode] 2]
    } finally {
        foreach name [array names ::env] {
            if {![dict exists $saved $name]} {
                unset ::env($name)
            }
        }
        array set ::env $saved
    }

    set out ""
    if {[dict get $opts -stdout] eq ""} {
        set out [vt::slurp $outFile]
    }
    set code -1
    set result ""
    if {[file exists $resultFile]} {
        lassign [vt::slurp $resultFile utf-8] code result
    }
    return [dict create code $code result $result stdout $out \
            stderr [vt::slurp $errFile utf-8] exit $exit run $run]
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
