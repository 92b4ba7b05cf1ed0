# common.tcl --
#
#	Helpers shared by the test files: running a script in a child tclsh
#	that loads the package (the settings are process-wide, and standard
#	error is part of the interface) in a fresh directory, with a text
#	quoted for it, and splitting its standard error at markers; scripts
#	that define helpers in a child (slurp and suffix, photo_dump for a Tk
#	photo, parallel for threads); the committed fixtures; reading PNG
#	files back with Tcl's own zlib and binary commands, reading symbols
#	back with ZXingReader (SVG through librsvg, EPS through Ghostscript)
#	and zbarimg, turning module matrices into images a reader can scan, and the
#	renderings of one text as PNG and in other file types; Xvfb and Tk
#	photos for the Tk tests.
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

# The scratch directory goes when the test file is done, unless
# VORNEL_KEEP_SCRATCH is set (to look at the outputs of a failed test).
proc ::tcltest::cleanupTestsHook {} {
    if {[info exists ::vt::scratch] && ![info exists ::env(VORNEL_KEEP_SCRATCH)]} {
        file delete -force $::vt::scratch
    }
}

testConstraint zxing [expr {[auto_execok ZXingReader] ne ""}]
testConstraint zbar [expr {[auto_execok zbarimg] ne ""}]
testConstraint rsvg [expr {[auto_execok rsvg-convert] ne ""}]
# The readers of PDF, XBM and PBM: poppler-utils, qpdf, netpbm.
testConstraint poppler [expr {[auto_execok pdftoppm] ne "" && [auto_execok pdfinfo] ne ""}]
testConstraint qpdf [expr {[auto_execok qpdf] ne ""}]
testConstraint netpbm [expr {[auto_execok pnmtopng] ne "" && [auto_execok xbmtopbm] ne ""}]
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
#	Returns a dict: code and result (what catch gave for the script; code
#	-1 when the child never got to write them), stdout (bytes), stderr
#	(text), exit (the exit status of the whole command), run (the run
#	directory, which stays until the scratch directory goes), dir (the
#	child's working directory).
proc vt::run {script args} {
    variable counter
    set opts [dict merge [list -prefix {} -env {} -dir {} -stdout {} -timeout 300 \
            -preamble {} -shell [interpreter] -tk 0] $args]
    set run [vt::tmp run-[incr counter]]
    file delete -force $run
    file mkdir $run
    if {$::tcl_platform(platform) eq "unix"} {
        file attributes $run -permissions 0777
    }
    set dir [dict get $opts -dir]
    if {$dir eq ""} {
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
    return [dict create code $code result $result stdout $out \
            stderr [vt::slurp $errFile utf-8] exit $exit run $run dir $dir]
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

# vt::fixture name --
#	The bytes of a committed file in fixtures/, the version of the
#	libqrencode that the package runs with put in for
#	@QRENCODE_VERSION@ (the SVG documents name it).
proc vt::fixture {name} {
    variable here
    variable qrencode_version
    if {![info exists qrencode_version]} {
        set qrencode_version [vt::libqrencode_version]
    }
    return [string map [list @QRENCODE_VERSION@ $qrencode_version] \
            [vt::slurp [file join $here fixtures $name]]]
}

# vt::fixture_modules name --
#	A committed module matrix (fixtures/NAME.modules).
proc vt::fixture_modules {name} {
    return [split [string trim [vt::fixture $name.modules]] \n]
}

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

# vt::png_chunks data --
#	The chunks of PNG bytes as a list of {type payload}; checks the
#	signature and every CRC.
proc vt::png_chunks {data} {
    if {[string range $data 0 7] ne "\x89PNG\r\n\x1a\n"} {
        error "not a PNG signature"
    }
    set chunks {}
    set at 8
    while {$at < [string length $data]} {
        binary scan $data @${at}Iua4 length type
        set payload [string range $data [expr {$at + 8}] \
                [expr {$at + 7 + $length}]]
        binary scan $data @[expr {$at + 8 + $length}]Iu crc
        if {[zlib crc32 $type$payload] != $crc} {
            error "bad CRC in $type chunk"
        }
        lappend chunks [list $type $payload]
        incr at [expr {12 + $length}]
        if {$type eq "IEND"} {
            break
        }
    }
    if {$at != [string length $data]} {
        error "bytes after IEND"
    }
    return $chunks
}

# vt::png_read path --
#	Reads a palette or greyscale PNG of bit depth 1 or 8 back. Returns a
#	dict: width, height, depth, colortype, chunks (types in order),
#	palette (list of {r g b}), trns (list of alphas), phys ({x y unit} or
#	empty), rows (one string of pixel values per row: for depth 1 the
#	characters 0 and 1, else a list of bytes).
proc vt::png_read {path} {
    set chunks [vt::png_chunks [vt::slurp $path]]
    set info [dict create chunks {} palette {} trns {} phys {}]
    set idat ""
    foreach chunk $chunks {
        lassign $chunk type payload
        dict lappend info chunks $type
        switch -- $type {
            IHDR {
                binary scan $payload "Iu Iu cu cu cu cu cu" w h depth ctype comp filter lace
                dict set info width $w
                dict set info height $h
                dict set info depth $depth
                dict set info colortype $ctype
                dict set info interlace $lace
            }
            PLTE {
                binary scan $payload cu* bytes
                set palette {}
                foreach {r g b} $bytes {
                    lappend palette [list $r $g $b]
                }
                dict set info palette $palette
            }
            tRNS {
                binary scan $payload cu* alphas
                dict set info trns $alphas
            }
            pHYs {
                binary scan $payload IuIucu x y unit
                dict set info phys [list $x $y $unit]
            }
            IDAT {
                append idat $payload
            }
        }
    }
    set w [dict get $info width]
    set h [dict get $info height]
    set depth [dict get $info depth]
    set channels [dict get {0 1 2 3 3 1 4 2 6 4} [dict get $info colortype]]
    set bpp [expr {max(1, ($depth * $channels) / 8)}]
    set stride [expr {($w * $depth * $channels + 7) / 8}]
    binary scan [zlib decompress $idat] cu* raw
    if {[llength $raw] != $h * ($stride + 1)} {
        error "IDAT holds [llength $raw] bytes, expected [expr {$h * ($stride + 1)}]"
    }
    set prev [lrepeat $stride 0]
    set rows {}
    for {set y 0} {$y < $h} {incr y} {
        set base [expr {$y * ($stride + 1)}]
        set filter [lindex $raw $base]
        set line [lrange $raw [expr {$base + 1}] [expr {$base + $stride}]]
        set line [vt::unfilter $filter $line $prev $bpp]
        set prev $line
        if {$depth == 1} {
            binary scan [binary format cu* $line] B* bits
            lappend rows [string range $bits 0 [expr {$w - 1}]]
        } else {
            lappend rows $line
        }
    }
    dict set info rows $rows
    return $info
}

proc vt::unfilter {filter line prev bpp} {
    if {$filter == 0} {
        return $line
    }
    set out {}
    set n [llength $line]
    for {set i 0} {$i < $n} {incr i} {
        set x [lindex $line $i]
        set a [expr {$i >= $bpp ? [lindex $out [expr {$i - $bpp}]] : 0}]
        set b [lindex $prev $i]
        set c [expr {$i >= $bpp ? [lindex $prev [expr {$i - $bpp}]] : 0}]
        switch -- $filter {
            1 {set v [expr {$x + $a}]}
            2 {set v [expr {$x + $b}]}
            3 {set v [expr {$x + ($a + $b) / 2}]}
            4 {
                set p [expr {$a + $b - $c}]
                set pa [expr {abs($p - $a)}]
                set pb [expr {abs($p - $b)}]
                set pc [expr {abs($p - $c)}]
                if {$pa <= $pb && $pa <= $pc} {
                    set pr $a
                } elseif {$pb <= $pc} {
                    set pr $b
                } else {
                    set pr $c
                }
                set v [expr {$x + $pr}]
            }
            default {error "unknown PNG filter $filter"}
        }
        lappend out [expr {$v & 0xFF}]
    }
    return $out
}

# vt::png_modules info size margin --
#	The module matrix of a 1-bit palette image read by vt::png_read with
#	modules of size pixels and margin modules of quiet zone: checks that
#	the margin is background (index 1) and that every module is a solid
#	square, and returns the matrix with 1 for foreground (index 0).
proc vt::png_modules {info size margin} {
    set rows [dict get $info rows]
    set side [dict get $info width]
    set modules [expr {$side / $size}]
    if {$modules * $size != $side} {
        error "side $side is no multiple of $size"
    }
    set matrix {}
    for {set my 0} {$my < $modules} {incr my} {
        set mrow ""
        for {set mx 0} {$mx < $modules} {incr mx} {
            set x0 [expr {$mx * $size}]
            set block ""
            for {set i 0} {$i < $size} {incr i} {
                append block [string range [lindex $rows [expr {$my * $size + $i}]] \
                        $x0 [expr {$x0 + $size - 1}]]
            }
            if {$block eq [string repeat 1 [expr {$size * $size}]]} {
                append mrow 0
            } elseif {$block eq [string repeat 0 [expr {$size * $size}]]} {
                append mrow 1
            } else {
                error "module $mx,$my is not a solid square: $block"
            }
        }
        lappend matrix $mrow
    }
    set light [string repeat 0 $modules]
    set last [expr {$modules - $margin}]
    for {set i 0} {$i < $modules} {incr i} {
        set row [lindex $matrix $i]
        if {($i < $margin || $i >= $last) && $row ne $light} {
            error "margin row $i is not light"
        }
        if {[string range $row 0 [expr {$margin - 1}]] ne [string repeat 0 $margin]
                || [string range $row $last end] ne [string repeat 0 $margin]} {
            error "margin columns of row $i are not light"
        }
    }
    return [vt::crop $matrix $margin]
}

# vt::crop matrix margin --
#	The matrix without margin modules on each side.
proc vt::crop {matrix margin} {
    set n [llength $matrix]
    set last [expr {$n - $margin - 1}]
    set out {}
    foreach row [lrange $matrix $margin $last] {
        lappend out [string range $row $margin $last]
    }
    return $out
}

# vt::matrix_png matrix path ?scale? ?margin? --
#	Writes a module matrix as an 8-bit greyscale PNG, dark modules black,
#	with margin light modules around it and scale pixels a module, using
#	only Tcl's own zlib and binary commands.
proc vt::matrix_png {matrix path {scale 4} {margin 4}} {
    set n [expr {[llength $matrix] + 2 * $margin}]
    set side [expr {$n * $scale}]
    set light [string repeat 0 [llength $matrix]]
    set pad [string repeat 0 $margin]
    set full {}
    for {set i 0} {$i < $margin} {incr i} {
        lappend full $pad$light$pad
    }
    foreach row $matrix {
        lappend full $pad$row$pad
    }
    for {set i 0} {$i < $margin} {incr i} {
        lappend full $pad$light$pad
    }
    set raw ""
    foreach row $full {
        set line [string map [list 0 [string repeat \xff $scale] \
                1 [string repeat \x00 $scale]] $row]
        for {set i 0} {$i < $scale} {incr i} {
            append raw \x00 $line
        }
    }
    vt::png_write $path $side $side 0 $raw
}

# vt::png_write path width height colortype raw --
#	Writes an 8-bit PNG of the colour type (0 grey, 2 RGB) whose rows,
#	each with its filter byte, are raw, using only Tcl's own zlib and
#	binary commands.
proc vt::png_write {path width height colortype raw} {
    set png "\x89PNG\r\n\x1a\n"
    append png [vt::png_chunk IHDR [binary format IIccccc $width $height 8 $colortype 0 0 0]]
    append png [vt::png_chunk IDAT [zlib compress $raw]]
    append png [vt::png_chunk IEND ""]
    vt::spit $path $png
}

proc vt::png_chunk {type payload} {
    return [binary format I [string length $payload]]$type$payload[binary format I [zlib crc32 $type$payload]]
}

# vt::tool command ?arg ...? --
#	Runs an outside program (a reader, renderer or viewer) like exec, but
#	without the sanitizer runtime that a sanitized test run preloads for
#	the package's own tclsh.
proc vt::tool {args} {
    set saved [array get ::env LD_PRELOAD]
    unset -nocomplain ::env(LD_PRELOAD)
    try {
        return [exec {*}$args]
    } finally {
        array set ::env $saved
    }
}

# vt::tool_bytes command ?arg ...? --
#	The same, returning the program's standard output as bytes, exactly.
proc vt::tool_bytes {args} {
    set saved [array get ::env LD_PRELOAD]
    unset -nocomplain ::env(LD_PRELOAD)
    try {
        set f [open |[list {*}$args 2>/dev/null] rb]
        set bytes [read $f]
        catch {close $f}
        return $bytes
    } finally {
        array set ::env $saved
    }
}

# vt::libqrencode_version --
#	The version text of the libqrencode that the package is linked
#	with, found without asking the package: the real file behind the
#	library that the dynamic linker picks is named after its full
#	version. pkg-config is the fallback. Empty when neither tells.
proc vt::libqrencode_version {} {
    if {![catch {vt::tool ldd $::vt::library} out]
            && [regexp {libqrencode\.so[.0-9]*\s+=>\s+(\S+)} $out -> path]
            && ![catch {vt::tool readlink -f $path} real]
            && [regexp {\.so\.(\d+\.\d+\.\d+)$} $real -> version]} {
        return $version
    }
    if {![catch {vt::tool pkg-config --modversion libqrencode} version]} {
        return [string trim $version]
    }
    return ""
}

# vt::zxing path ?option ...? --
#	What ZXingReader reads in an image: a dict with text (the decoded
#	text), bytes (the raw content bytes), format, sequence ("K of N" for
#	a structured-append symbol, else empty) and ec (the level), or an
#	empty dict when it finds no symbol. Only QR Code and Micro QR Code
#	are looked for unless the options name -format: the reader's other
#	formats now and then find a stray one-dimensional code in a symbol.
proc vt::zxing {path args} {
    if {"-format" ni $args} {
        set args [linsert $args 0 -format QRCode,MicroQRCode]
    }
    if {[catch {vt::tool ZXingReader {*}$args $path} report]} {
        return {}
    }
    if {[string match "*No barcode found*" $report]} {
        return {}
    }
    set info [dict create text "" format "" sequence "" ec ""]
    foreach line [split $report \n] {
        if {[regexp {^Format:\s+(\S+)} $line -> v]} {
            dict set info format $v
        } elseif {[regexp {^EC Level:\s+(\S+)} $line -> v]} {
            dict set info ec $v
        } elseif {[regexp {^Structured Append: symbol (\d+ of \d+)} $line -> v]} {
            dict set info sequence $v
        }
    }
    set bytes [vt::tool_bytes ZXingReader -bytes {*}$args $path]
    dict set info bytes $bytes
    dict set info text [vt::from_utf8 $bytes]
    return $info
}

# vt::zbar path --
#	The texts that zbarimg reads in an image (QR Code only), in the
#	order it prints them. zbar hands over text in UTF-8, converted from
#	the character set that an ECI header names, else from one it
#	guesses; it joins the symbols of a structured-append series that the
#	image holds into one text, reads nothing of a series that the image
#	holds only part of, and reads no Micro QR Code. The texts must not
#	hold line ends (zbarimg prints one text a line).
proc vt::zbar {path} {
    set report [vt::tool_bytes zbarimg --nodbus -q -Sdisable -Sqrcode.enable $path]
    set texts {}
    foreach line [split [string trimright $report \n] \n] {
        if {[string match QR-Code:* $line]} {
            lappend texts [vt::from_utf8 [string range $line 8 end]]
        }
    }
    return $texts
}

# vt::zxing_files file ... --
#	What one ZXingReader run finds in the files (QR Code and Micro QR
#	Code only): a list of dicts, one for each symbol found and one for
#	each structured-append series it joined, with file, text (the
#	decoded text as the UTF-8 bytes that ZXingReader prints), bytes (the
#	content bytes), format, ec, sequence ("K of N" or empty) and merged
#	(the symbol count of a joined result, else 0). A file in which it
#	finds nothing has no dict.
proc vt::zxing_files {args} {
    if {[llength $args] == 0} {
        return {}
    }
    set report [vt::tool_bytes ZXingReader -format QRCode,MicroQRCode {*}$args]
    # With one file ZXingReader prints no file name.
    if {[llength $args] == 1} {
        set report "File: [lindex $args 0]\n$report"
    }
    set found {}
    foreach line [split $report \n] {
        if {[regexp {^File:\s+(.*)$} $line -> file]} {
            if {[info exists block]} {
                lappend found $block
            }
            set block [dict create file $file text "" bytes "" format "" \
                    ec "" sequence "" merged 0]
        } elseif {[regexp {^Text:\s+"(.*)"$} $line -> text]} {
            dict set block text $text
        } elseif {[regexp {^Bytes:\s+([0-9A-Fa-f ]*)$} $line -> hex]} {
            dict set block bytes [binary decode hex [string map {" " ""} $hex]]
        } elseif {[regexp {^Format:\s+(\S+)} $line -> format]} {
            dict set block format $format
        } elseif {[regexp {^EC Level:\s+(\S+)} $line -> ec]} {
            dict set block ec $ec
        } elseif {[regexp {^Structured Append: symbol (\d+ of \d+)} $line -> seq]} {
            dict set block sequence $seq
        } elseif {[regexp {^Structured Append: merged result from (\d+)} $line -> n]} {
            dict set block merged $n
        }
    }
    if {[info exists block]} {
        lappend found $block
    }
    return [lmap block $found {
        if {[dict get $block format] eq ""} {
            continue
        }
        set block
    }]
}

# vt::zxing_shown path --
#	The text that ZXingReader reports on its Text: line for an image,
#	decoded in the symbol's own character set (Shift-JIS for Kanji
#	data), or "no symbol".
proc vt::zxing_shown {path} {
    set report [vt::from_utf8 [vt::tool_bytes ZXingReader -format QRCode,MicroQRCode $path]]
    if {![regexp {(?n)^Text:\s+"(.*)"$} $report -> text]} {
        return "no symbol"
    }
    return $text
}

# vt::svg_png svg png ?option ...? --
#	Renders an SVG document to a PNG with rsvg-convert and its options.
proc vt::svg_png {svg png args} {
    vt::tool rsvg-convert {*}$args -o $png $svg
}

# vt::eps_png eps png resolution --
#	Renders an EPS file to an 8-bit grey PNG with Ghostscript at
#	resolution dots per inch, cropped to its bounding box.
proc vt::eps_png {eps png resolution} {
    vt::tool gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r$resolution \
            -dEPSCrop -sOutputFile=$png $eps
}

# vt::bitmap_info data --
#	A PBM (P4) or XBM image, parsed here, as a dict like vt::png_read's:
#	width, height and rows, each row a string of 0 for a dark pixel and 1
#	for a light one (the palette indices of the PNG writer), so that
#	vt::png_modules takes it.
proc vt::bitmap_info {data} {
    if {[regexp {^P4\s+(\d+)\s+(\d+)\s} $data head w h]} {
        set bytes [string range $data [string length $head] end]
        set lsb 0
    } elseif {[regexp {#define qrcode_width (\d+)\n#define qrcode_height (\d+)\n} $data -> w h]} {
        set bytes [binary format cu* [lmap hex [regexp -all -inline {0x[0-9a-f]{2}} $data] {
            expr {$hex}
        }]]
        set lsb 1
    } else {
        error "neither a PBM nor an XBM image"
    }
    set stride [expr {($w + 7) / 8}]
    if {[string length $bytes] != $stride * $h} {
        error "[string length $bytes] bytes of pixels for $h rows of $stride"
    }
    set rows {}
    for {set y 0} {$y < $h} {incr y} {
        binary scan [string range $bytes [expr {$y * $stride}] [expr {($y + 1) * $stride - 1}]] \
                [expr {$lsb ? "b" : "B"}]* bits
        if {[string range $bits $w end] ni [list "" [string repeat 0 [expr {8 * $stride - $w}]]]} {
            error "row $y is not padded with 0 bits"
        }
        lappend rows [string map {0 1 1 0} [string range $bits 0 [expr {$w - 1}]]]
    }
    return [dict create width $w height $h rows $rows]
}

# vt::pgm_info path --
#	A binary greymap (P5, maxval below 256) as a dict like
#	vt::bitmap_info's, a pixel below half the maxval dark.
proc vt::pgm_info {path} {
    set data [vt::slurp $path]
    if {![regexp {^P5\s+(\d+)\s+(\d+)\s+(\d+)\s} $data head w h maxval] || $maxval > 255} {
        error "not a greymap of one byte a pixel"
    }
    binary scan [string range $data [string length $head] end] cu* values
    set rows {}
    for {set y 0} {$y < $h} {incr y} {
        set row ""
        foreach v [lrange $values [expr {$y * $w}] [expr {($y + 1) * $w - 1}]] {
            append row [expr {2 * $v < $maxval ? 0 : 1}]
        }
        lappend rows $row
    }
    return [dict create width $w height $h rows $rows]
}

# vt::pdf_raster pdf resolution pgm --
#	Rasterises the page of a PDF file with poppler's pdftoppm at
#	resolution dots per inch, without anti-aliasing, to the greymap pgm.
proc vt::pdf_raster {pdf resolution pgm} {
    set root [file rootname $pgm]
    vt::tool pdftoppm -r $resolution -gray -aa no -aaVector no -singlefile $pdf $root
    file rename -force $root.pgm $pgm
}

# vt::pdf_modules pdf size dpi --
#	The modules of a PDF page, margin included (1 dark): the page
#	rasterised by pdftoppm at four times dpi, where a pixel of the image
#	is 4 by 4 pixels of the raster, sampled at the centre of each module
#	of size pixels (without anti-aliasing poppler fills every pixel that
#	an edge touches, one more on the right and below).
proc vt::pdf_modules {pdf size dpi} {
    set pgm [file rootname $pdf]-raster.pgm
    vt::pdf_raster $pdf [expr {4 * $dpi}] $pgm
    set info [vt::pgm_info $pgm]
    set step [expr {4 * $size}]
    set n [expr {[dict get $info width] / $step}]
    if {$n * $step != [dict get $info width] || [dict get $info height] != [dict get $info width]} {
        error "a page of [dict get $info width] by [dict get $info height] pixels"
    }
    set matrix {}
    for {set my 0} {$my < $n} {incr my} {
        set line [lindex [dict get $info rows] [expr {$my * $step + $step / 2}]]
        set row ""
        for {set mx 0} {$mx < $n} {incr mx} {
            append row [expr {[string index $line [expr {$mx * $step + $step / 2}]] == 0}]
        }
        lappend matrix $row
    }
    return $matrix
}

# vt::as_png path kind png --
#	An image of the symbol in a file of the given kind (a file type)
#	that ZXingReader reads: the file itself for PNG; else png, rendered
#	from SVG by librsvg, from EPS by Ghostscript at 144 dpi, from PDF by
#	poppler at about 600 pixels a side, from XBM and PBM by netpbm, drawn from the module
#	matrix of a text rendering (4 modules of margin). Returns the
#	image's path.
proc vt::as_png {path kind png} {
    if {$kind eq "png"} {
        return $path
    }
    file delete $png
    switch -- $kind {
        svg - svgpath {vt::svg_png $path $png}
        eps {vt::eps_png $path $png 144}
        pdf {
            # About 600 pixels a side, whatever the page's size.
            regexp {/MediaBox \[0 0 ([0-9.]+)} [vt::slurp $path] -> side
            vt::tool pdftoppm -r [expr {round(600 * 72 / $side)}] -png -singlefile \
                    $path [file rootname $png]
        }
        pbm {vt::tool pnmtopng $path >$png}
        xbm {vt::tool xbmtopbm $path | pnmtopng >$png}
        default {vt::matrix_png [vt::text_modules $kind [vt::slurp $path] 4] $png}
    }
    return $png
}

# vt::renderings settings text size qz types --
#	Runs settings in a child in a fresh directory, then encodes text as
#	PNG (m.png) and as each of types (a file named after the type, with
#	its suffix: eps.eps, ansi.txt). Returns the dict of vt::run with, when
#	the child succeeded, matrix (the PNG writer's modules, size pixels
#	each, qz of margin) and the bytes of each type's file under its name.
proc vt::renderings {settings text size qz types} {
    set t [vt::quote $text]
    set script "$settings\nqrencode::setfiletype png\nqrencode::encode $t m.png\n"
    foreach type $types {
        append script "qrencode::setfiletype $type\n" \
                "qrencode::encode $t [list $type[vt::suffix $type]]\n"
    }
    set r [vt::run $script -dir [vt::fresh_dir render]]
    set dir [dict get $r dir]
    if {[dict get $r code] == 0} {
        dict set r matrix [vt::png_modules [vt::png_read [file join $dir m.png]] $size $qz]
        foreach type $types {
            dict set r $type [vt::slurp [file join $dir $type[vt::suffix $type]]]
        }
    }
    return $r
}

# vt::series_renderings type --
#	Encodes a text that needs three version-1 symbols as a structured
#	series in a child in a fresh directory, first as PNG files s-NN.png,
#	then in type as s-NN and the type's suffix. Returns the dict of
#	vt::run with text and files (the names of the type's files, sorted).
proc vt::series_renderings {type} {
    set text "Gr\u00fc\u00dfe \u65e5\u672c and more text to split"
    set t [vt::quote $text]
    set ext [vt::suffix $type]
    set r [vt::run "
        qrencode::setstructured 1
        qrencode::setversion 1
        qrencode::encode $t s.png
        qrencode::setfiletype $type
        qrencode::encode $t s$ext" -dir [vt::fresh_dir series]]
    dict set r text $text
    dict set r files [vt::listing [dict get $r dir] s-*$ext]
    return $r
}

# vt::series_same r model --
#	For a series from vt::series_renderings: whether each file of the
#	type is, byte for byte, what the command prefix model makes of the
#	module matrix (an extra argument) of the PNG file of the same symbol.
#	Returns 1 or 0 for each file, in order.
proc vt::series_same {r model} {
    set dir [dict get $r dir]
    lmap f [dict get $r files] {
        set matrix [vt::png_modules [vt::png_read [file join $dir [file rootname $f].png]] 3 4]
        expr {[vt::slurp [file join $dir $f]] eq [{*}$model $matrix]}
    }
}

# vt::read_in_order dir files text ?convert? --
#	Reads the files of a series in dir back with ZXingReader in order,
#	each first turned into a PNG by the command prefix convert (called
#	with the file and the PNG to write) unless convert is empty. Returns
#	the "K of N" of each and whether the pieces join to the UTF-8 form of
#	text.
proc vt::read_in_order {dir files text {convert {}}} {
    set bytes ""
    set sequence {}
    foreach f $files {
        set png [file join $dir $f]
        if {[llength $convert]} {
            set png [file join $dir r-$f.png]
            {*}$convert [file join $dir $f] $png
        }
        set read [vt::zxing $png]
        append bytes [dict get $read bytes]
        lappend sequence [dict get $read sequence]
    }
    return [list $sequence [expr {$bytes eq [vt::utf8 $text]}]]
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

# vt::text_modules kind data ?margin? --
#	Turns a text rendering (the bytes of a file) back into its module
#	matrix without the margin: kind is ascii, asciii, ansi, ansi256, utf8
#	or ansiutf8. Every cell must be one the writer draws; anything else is
#	an error.
proc vt::text_modules {kind data margin} {
    set text [encoding convertfrom utf-8 $data]
    set lines [split [string trimright $text \n] \n]
    set matrix {}
    switch -- $kind {
        ascii - asciii {
            set dark [expr {$kind eq "ascii" ? "##" : "  "}]
            set light [expr {$kind eq "ascii" ? "  " : "##"}]
            foreach line $lines {
                set row ""
                foreach {a b} [split $line ""] {
                    switch -- $a$b [list $dark {append row 1} $light {append row 0} \
                            default {error "bad cell '$a$b' in $kind"}]
                }
                lappend matrix $row
            }
        }
        ansi - ansi256 {
            if {$kind eq "ansi"} {
                set codes [list "\033\[47m" L "\033\[40m" D]
            } else {
                set codes [list "\033\[48;5;231m" L "\033\[48;5;16m" D]
            }
            foreach line $lines {
                if {![string match "*\033\\\[0m" $line]} {
                    error "line without reset: $line"
                }
                set line [string map $codes [string range $line 0 end-4]]
                set row ""
                set colour ""
                foreach c [split $line ""] {
                    switch -- $c {
                        L - D {set colour $c}
                        " " {append row [expr {$colour eq "D"}]}
                        default {error "bad character in $kind line"}
                    }
                }
                if {[string length $row] % 2} {
                    error "odd cell count"
                }
                set cells ""
                foreach {a b} [split $row ""] {
                    if {$a ne $b} {error "half cell"}
                    append cells $a
                }
                lappend matrix $cells
            }
        }
        utf8 - ansiutf8 {
            foreach line $lines {
                if {$kind eq "ansiutf8"} {
                    if {![string match "\033\\\[40;37;1m*\033\\\[0m" $line]} {
                        error "line without colour codes: $line"
                    }
                    set line [string range $line 10 end-4]
                }
                set upper ""
                set lower ""
                foreach c [split $line ""] {
                    switch -- $c {
                        "\u2588" {append upper 0; append lower 0}
                        "\u2580" {append upper 0; append lower 1}
                        "\u2584" {append upper 1; append lower 0}
                        " " {append upper 1; append lower 1}
                        default {error "bad character in $kind line"}
                    }
                }
                lappend matrix $upper $lower
            }
            # The margin above is margin / 2 lines (rounded up) of margin
            # rows each covering two rows; the last symbol line's lower
            # half is light. Rebuild the rows the writer covered: margin
            # rows first.
            set top [expr {(($margin + 1) / 2) * 2}]
            set matrix [lrange $matrix $top end]
            set side [string length [lindex $matrix 0]]
            set width [expr {$side - 2 * $margin}]
            set symbol [lrange $matrix 0 [expr {$width - 1}]]
            set out {}
            foreach row $symbol {
                lappend out [string range $row $margin end-$margin]
            }
            return $out
        }
        default {
            error "unknown kind $kind"
        }
    }
    return [vt::crop $matrix $margin]
}

testConstraint xvfb [expr {[auto_execok Xvfb] ne ""}]
# Tk is there when the interpreter knows the package (asking for a
# package that does not exist makes it read every package index).
catch {package require vornel-no-such-package}
testConstraint tk [expr {"Tk" in [package names]}]

# vt::xvfb_start ?fbdir? --
#	Starts an Xvfb server of the test's own on a display it picks itself
#	(-displayfd), with its screen kept in fbdir when one is named, waits
#	until it takes connections (it writes the display number then) and
#	points DISPLAY at it. The server goes down with the test process,
#	however that ends. Returns the display.
proc vt::xvfb_start {{fbdir ""}} {
    variable xvfb
    set options {}
    if {$fbdir ne ""} {
        file mkdir $fbdir
        lappend options -fbdir $fbdir
    }
    set out [vt::tmp xvfb.display]
    set err [vt::tmp xvfb.err]
    set xvfb [lindex [vt::tool Xvfb -displayfd 1 -screen 0 640x480x24 \
            -nolisten tcp {*}$options >$out 2>$err &] 0]
    trace add execution exit enter {apply {args {vt::xvfb_stop}}}
    set deadline [expr {[clock milliseconds] + 15000}]
    while {![regexp {^(\d+)\n} [vt::slurp $out] -> number]} {
        if {[clock milliseconds] > $deadline} {
            error "Xvfb did not start: [vt::slurp $err]"
        }
        after 20
    }
    set ::env(DISPLAY) :$number
    return :$number
}

# vt::tk_run seconds prelude script --
#	Runs prelude (which starts Tk) and script in a child tclsh that has
#	loaded the package (vt::run -tk); returns the script's result, and
#	raises an error with the child's result and standard error when the
#	script fails. The child ends by destroying its main window, and gives
#	up after seconds.
proc vt::tk_run {seconds prelude script} {
    set r [vt::run "after [expr {$seconds * 1000}] {exit 3}\n$prelude\ntry {\n$script\n} finally {destroy .}" \
            -tk 1]
    if {[dict get $r code] != 0} {
        error "child failed: [dict get $r result]\n[dict get $r stderr]"
    }
    return [dict get $r result]
}

# vt::photo_dump --
#	A script that defines photo_dump in a Tk child: photo_dump img gives
#	{width height colours transparency} of a photo image, colours as its
#	data subcommand gives them (rows of #rrggbb), transparency one string
#	of 0 and 1 a row.
set vt::photo_dump {
    proc photo_dump {img} {
        set w [image width $img]
        set h [image height $img]
        set flags {}
        for {set y 0} {$y < $h} {incr y} {
            set row ""
            for {set x 0} {$x < $w} {incr x} {
                append row [$img transparency get $x $y]
            }
            lappend flags $row
        }
        return [list $w $h [$img data] $flags]
    }
}

# vt::photo_modules photo size dark light --
#	The module matrix, without its margin of 4 modules, of a photo from
#	photo_dump whose modules are size pixels. dark and light are
#	{#rrggbb transparent}: the colour and the transparency flag (0 or 1)
#	of every pixel of a dark and of a light module. Any other pixel, or a
#	module that is not a solid square, is an error.
proc vt::photo_modules {photo size dark light} {
    lassign $photo w h colours flags
    lassign $dark darkColour darkFlag
    lassign $light lightColour lightFlag
    set rows {}
    foreach row $colours flagRow $flags {
        set bits ""
        set x 0
        foreach c $row {
            set flag [string index $flagRow $x]
            if {$c eq $darkColour && $flag == $darkFlag} {
                append bits 0
            } elseif {$c eq $lightColour && $flag == $lightFlag} {
                append bits 1
            } else {
                error "pixel $x,[llength $rows] is $c with transparency $flag"
            }
            incr x
        }
        lappend rows $bits
    }
    return [vt::png_modules [dict create width $w rows $rows] $size 4]
}

# vt::near rgb expected --
#	expected when the colour rgb is within 2 of it in every channel
#	(blending may round either way), else rgb.
proc vt::near {rgb expected} {
    foreach a $rgb b $expected {
        if {abs($a - $b) > 2} {
            return $rgb
        }
    }
    return $expected
}

proc vt::xvfb_stop {} {
    variable xvfb
    if {[info exists xvfb] && $xvfb ne ""} {
        catch {vt::tool kill $xvfb}
        set xvfb ""
    }
}
