# child.tcl --
#
#	The child runner and what a test needs around it, sourced by
#	common.tcl: the scratch directory (vt::tmp, vt::fresh_dir), vt::run
#	(a script in a child tclsh that has loaded the package), reading and
#	writing files as bytes (vt::slurp, vt::spit, vt::listing), quoting a
#	text for a child (vt::quote), the helpers a child script can define
#	(vt::child_procs, vt::parallel for threads, vt::proc_status for
#	the process's memory and threads), standard error split at
#	markers (vt::markers), texts as UTF-8 and other encodings as Tcl 8.6
#	makes them (vt::from_utf8, vt::to_bytes, vt::utf8), and the
#	decimal-comma locale of the numbers tests (vt::decimal_comma).

# Thread tests run their children in threadsh, a tclsh of the build with
# commands for threads of its own (vthread::create, send, post, wait,
# release, shared, incr; see tests/threadsh/threadsh.c): the Thread package
# is not there for every Tcl.
set vt::threadsh [expr {[info exists ::env(VORNEL_THREADSH)] ? $::env(VORNEL_THREADSH) : ""}]
testConstraint threadsh [expr {$::vt::threadsh ne "" && [file executable $::vt::threadsh]}]

# vt::parallel --
#	A script that defines parallel in a threadsh child, the one place
#	that knows how threads are made: parallel counters jobs runs every
#	job (a script) at once, each in a thread of its own whose interpreter
#	has loaded the package, and returns what catch gave for each job,
#	{code result}, in order. The counters are numbers that all threads
#	share, 0 at first: a job reads one with shared_get name and counts it
#	up with shared_incr name.
set vt::parallel [string map [list @LIB@ [list $::vt::library]] {
    proc parallel {counters jobs} {
        foreach name $counters {
            vthread::shared $name 0
        }
        set threads {}
        foreach job $jobs {
            set tid [vthread::create]
            vthread::send $tid {
                load @LIB@ Vornel
                proc shared_get {name} {
                    vthread::shared $name
                }
                proc shared_incr {name} {
                    vthread::incr $name
                }
            }
            vthread::post $tid [list apply {{job} {
                list [catch $job result] $result
            }} $job]
            lappend threads $tid
        }
        set results {}
        foreach tid $threads {
            lappend results [lindex [vthread::wait $tid] 0 1]
            vthread::release $tid
        }
        return $results
    }
}]

# vt::proc_status --
#	A script that defines proc_status in a child: proc_status field
#	returns the number that /proc/self/status gives for the field (VmHWM,
#	VmRSS and VmSize in kB, Threads), read afresh at each call.
set vt::proc_status {
    proc proc_status {field} {
        set f [open /proc/self/status]
        set found [regexp "(?n)^$field:\\s+(\\d+)" [read $f] -> value]
        close $f
        if {!$found} {
            error "no $field in /proc/self/status"
        }
        return $value
    }
}

# The scratch directory goes when the test file is done, unless
# VORNEL_KEEP_SCRATCH is set (to look at the outputs of a failed test).
proc ::tcltest::cleanupTestsHook {} {
    if {[info exists ::vt::scratch] && ![info exists ::env(VORNEL_KEEP_SCRATCH)]} {
        file delete -force $::vt::scratch
    }
}

# vt::tmp name --
#	A path for name in a fresh per-process scratch directory.
proc vt::tmp {{name ""}} {
    variable scratch
    if {![info exists scratch]} {
        set scratch [file join [temporaryDirectory] vornel-[pid]]
        file delete -force $scratch
        file mkdir $scratch
    }
    if {$name eq ""} {
        return $scratch
    }
    return [file join $scratch $name]
}

# Each child gets a run directory of its own that every user may write
# (a child running as another user still writes its result there).
# vt::run script ?option value ...? --
#	Runs script in a child tclsh that has loaded the package; its
#	settings start at their initial values. Options:
#	  -prefix cmd	 command words put before tclsh (default none)
#	  -env dict	 environment changes; an empty value unsets the name
#	  -dir dir	 the child's working directory (default: the scratch
#			 directory, so its files are found with vt::tmp)
#	  -fresh prefix	 the child's working directory is a new one,
#			 vt::fresh_dir prefix (the result's dir names it)
#	  -stdout path	 where the child's standard output goes (default: a
#			 file that the result's stdout holds)
#	  -timeout secs	 time limit (default 300); a child that reaches it
#			 is killed and exit is 124 (none on Windows)
#	  -preamble text script run before the package is loaded
#	  -shell path	 the tclsh to run (default: the one running the tests)
#	  -tk bool	 the child starts Tk: it drops the sanitizer runtime that a
#			 sanitized run preloads (already loaded into the child)
#			 from the environment of the programs it starts, since Tk
#			 9 runs "ps -e" when it starts and ps hangs with it
#	  -keys list	 return the values of these keys of the dict below,
#			 as a list in that order, in place of the dict
#	Returns a dict: code and result (what catch gave for the script; code
#	-1 when the child never got to write them), stdout (bytes), stderr
#	(text), exit (the exit status of the whole command), run (the run
#	directory, which stays until the scratch directory goes), dir (the
#	child's working directory).
proc vt::run {script args} {
    variable counter
    set opts [dict merge [list -prefix {} -env {} -dir {} -fresh {} -stdout {} -timeout 300 \
            -preamble {} -shell [interpreter] -tk 0 -keys {}] $args]
    set run [vt::tmp run-[incr counter]]
    file delete -force $run
    file mkdir $run
    if {$::tcl_platform(platform) eq "unix"} {
        file attributes $run -permissions 0777
    }
    set dir [dict get $opts -dir]
    if {[dict get $opts -fresh] ne ""} {
        set dir [vt::fresh_dir [dict get $opts -fresh]]
    } elseif {$dir eq ""} {
        set dir [vt::tmp]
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
    if {[dict get $opts -tk]} {
        puts $f {unset -nocomplain ::env(LD_PRELOAD)}
    }
    puts $f [dict get $opts -preamble]
    puts $f [list load $::vt::library Vornel]
    puts $f [list set ::vt_result_file $resultFile]
    puts $f [list cd $dir]
    puts $f "set ::vt_code \[catch {$script} ::vt_result\]"
    puts $f {
        set f [open $::vt_result_file w]
        fconfigure $f -encoding utf-8 -translation lf
        puts -nonewline $f [list $::vt_code $::vt_result]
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
    # Windows has no timeout command (its timeout.exe only waits).
    set limit [list timeout -k 10 [dict get $opts -timeout]]
    if {$::tcl_platform(platform) eq "windows"} {
        set limit {}
    }
    try {
        exec {*}$limit \
                {*}[dict get $opts -prefix] [dict get $opts -shell] -encoding utf-8 \
                $scriptFile >$outFile 2>$errFile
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
    set r [dict create code $code result $result stdout $out \
            stderr [vt::slurp $errFile utf-8] exit $exit run $run dir $dir]
    if {[llength [dict get $opts -keys]]} {
        return [lmap key [dict get $opts -keys] {dict get $r $key}]
    }
    return $r
}

# vt::slurp path ?encoding? --
#	The contents of a file, as bytes unless an encoding is named; decoded
#	as Tcl 8.6 decodes (Tcl 9's channels refuse a byte that is not part of
#	a valid sequence unless given its tcl8 profile), so that a test sees
#	the bytes a child wrote, whatever they are.
proc vt::slurp {path {encoding binary}} {
    set f [open $path rb]
    if {$encoding ne "binary"} {
        fconfigure $f -encoding $encoding
        if {[package vsatisfies [info tclversion] 9-]} {
            fconfigure $f -profile tcl8
        }
    }
    set data [read $f]
    close $f
    return $data
}

# vt::spit path data ?encoding? --
#	Writes data to a file, as bytes unless an encoding is named.
proc vt::spit {path data {encoding binary}} {
    set f [open $path wb]
    if {$encoding ne "binary"} {
        fconfigure $f -encoding $encoding
    }
    puts -nonewline $f $data
    close $f
}

# vt::fresh_dir ?prefix? --
#	A new empty directory in the scratch directory, prefix-N, for the
#	files of one case.
proc vt::fresh_dir {{prefix case}} {
    variable counter
    set dir [vt::tmp $prefix-[incr counter]]
    file delete -force $dir
    file mkdir $dir
    return $dir
}

# vt::listing dir ?pattern ...? --
#	The names in a directory that match the glob patterns (by default
#	every name, hidden ones included), sorted.
proc vt::listing {dir args} {
    if {[llength $args] == 0} {
        set args {* .*}
    }
    set names {}
    foreach name [glob -nocomplain -tails -directory $dir {*}$args] {
        if {$name ni {. ..}} {
            lappend names $name
        }
    }
    return [lsort $names]
}

# vt::quote text --
#	text as a double-quoted Tcl word of ASCII characters only, so that a
#	child script reads it the same whatever its system encoding. A
#	character beyond U+FFFF is spelt as this Tcl reads it back: a \U
#	escape on Tcl 9, a surrogate pair on Tcl 8.6 (which reads \U escapes
#	beyond U+FFFF as U+FFFD, and holds such a character as the pair).
proc vt::quote {text} {
    set out ""
    foreach c [split $text ""] {
        scan $c %c n
        if {$n > 0xFFFF && $::vt::smile eq "\U0001F600"} {
            append out [format \\U%08x $n]
        } elseif {$n > 0xFFFF} {
            set n [expr {$n - 0x10000}]
            append out [format \\u%04x\\u%04x [expr {0xD800 + ($n >> 10)}] \
                    [expr {0xDC00 + ($n & 0x3FF)}]]
        } elseif {$n < 32 || $n > 126 || $c in {\\ \" \[ \] \$ \{ \}}} {
            append out [format \\u%04x $n]
        } else {
            append out $c
        }
    }
    return "\"$out\""
}

# vt::suffix type --
#	The suffix of the files of a file type that the tests write: .png,
#	.eps, .svg (svg and svgpath), .pdf, .xbm, .pbm, .txt for the text
#	types.
proc vt::suffix {type} {
    set known {png .png eps .eps svg .svg svgpath .svg pdf .pdf xbm .xbm pbm .pbm}
    if {[dict exists $known $type]} {
        return [dict get $known $type]
    }
    return .txt
}

# vt::child_procs --
#	A script that defines vt::slurp and vt::suffix in a child as slurp
#	and suffix.
set vt::child_procs [join [list \
        [list proc slurp {path {encoding binary}} [info body vt::slurp]] \
        [list proc suffix {type} [info body vt::suffix]]] \n]

# vt::markers text --
#	The standard error of a child that wrote a line "@@ KEY" before each
#	of its steps, split at those lines: a dict from each KEY to the text
#	that came after it (every line with its line end), the text before
#	the first marker under the empty key.
proc vt::markers {text} {
    set chunks [dict create {} ""]
    set key {}
    set lines [split $text \n]
    if {[lindex $lines end] eq ""} {
        set lines [lrange $lines 0 end-1]
    }
    foreach line $lines {
        if {[regexp {^@@ (.*)$} $line -> key]} {
            dict set chunks $key ""
        } else {
            dict append chunks $key $line\n
        }
    }
    return $chunks
}

# vt::from_utf8 bytes --
#	The text of UTF-8 bytes as Tcl 8.6 decodes them: a byte that is no
#	part of a valid sequence stands for its Latin-1 character. Tcl 9
#	refuses such bytes unless told to decode as 8.6 did (its tcl8
#	profile); readers hand back Shift-JIS content bytes, which are not
#	UTF-8.
proc vt::from_utf8 {bytes} {
    if {[package vsatisfies [info tclversion] 9-]} {
        return [encoding convertfrom -profile tcl8 utf-8 $bytes]
    }
    return [encoding convertfrom utf-8 $bytes]
}

# vt::to_bytes encoding text --
#	The bytes of text in encoding as Tcl 8.6 makes them: a character that
#	the encoding lacks becomes "?". Tcl 9 refuses such a text unless told
#	to encode as 8.6 did (its tcl8 profile).
proc vt::to_bytes {encoding text} {
    if {[package vsatisfies [info tclversion] 9-]} {
        return [encoding convertto -profile tcl8 $encoding $text]
    }
    return [encoding convertto $encoding $text]
}

# vt::utf8 text --
#	The UTF-8 bytes of text.
proc vt::utf8 {text} {
    return [encoding convertto utf-8 $text]
}

# vt::decimal_comma --
#	Readies children under a decimal-comma numeric locale, for the tests
#	of numbers whatever the C library's numeric locale: Tcl keeps
#	LC_NUMERIC at "C", but another extension or the program that embeds
#	Tcl may set it from the environment, and under de_DE printf writes a
#	decimal comma. The locale is built from Debian's locale sources into
#	a scratch folder (LOCPATH), so the machine's own locales are not
#	needed. Sets the constraint decimalComma; ::vt::comma_env, the
#	environment of such a child (vt::run -env); and ::vt::comma_load, the
#	line of a child script that loads the helper library of its
#	vt_setlocale and vt_printf commands (tests/locale).
proc vt::decimal_comma {} {
    set lib ""
    if {[info exists ::env(VORNEL_BUILD_DIR)]} {
        set lib [file join $::env(VORNEL_BUILD_DIR) locale libvornel_locale.so]
    }
    set locpath [vt::tmp locales]
    file mkdir $locpath
    variable comma_env [list LOCPATH $locpath LC_ALL de_DE.UTF-8 LANG de_DE.UTF-8]
    variable comma_load [list load $lib Vtlocale]
    testConstraint decimalComma [expr {[file exists $lib] && [auto_execok localedef] ne ""
        && ![catch {vt::tool localedef -i de_DE -f UTF-8 [file join $locpath de_DE.UTF-8]}]}]
}
