# common.tcl --
#
#	Helpers shared by the test files: running a script in a child tclsh
#	that loads the package (the settings are process-wide, and standard
#	error is part of the interface), reading PNG files back with Tcl's own
#	zlib and binary commands, reading symbols back with ZXingReader, and
#	turning module matrices into images a reader can scan.
#
#	A module matrix is a list of rows, each a string of 0 (light) and 1
#	(dark) characters, top row first.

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
}

# The scratch directory goes when the test file is done, unless
# VORNEL_KEEP_SCRATCH is set (to look at the outputs of a failed test).
proc ::tcltest::cleanupTestsHook {} {
    if {[info exists ::vt::scratch] && ![info exists ::env(VORNEL_KEEP_SCRATCH)]} {
        file delete -force $::vt::scratch
    }
}

testConstraint zxing [expr {[auto_execok ZXingReader] ne ""}]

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
#			 is killed and exit is 124
#	  -preamble text script run before the package is loaded
#	Returns a dict: code and result (what catch gave for the script; code
#	-1 when the child never got to write them), stdout (bytes), stderr
#	(text), exit (the exit status of the whole command), run (the run
#	directory, which stays until the scratch directory goes).
proc vt::run {script args} {
    variable counter
    set opts [dict merge {-prefix {} -env {} -dir {} -stdout {} -timeout 300
            -preamble {}} $args]
    set run [vt::tmp run-[incr counter]]
    file delete -force $run
    file mkdir $run
    file attributes $run -permissions 0777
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
    puts $f [dict get $opts -preamble]
    puts $f [list load $vt::library Vornel]
    puts $f [list set ::vt_result_file $resultFile]
    puts $f [list cd $dir]
    puts $f "set ::vt_code \[catch {$script} ::vt_result\]"
    puts $f {
        set f [open $::vt_result_file w]
        fconfigure $f -encoding utf-8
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
    try {
        exec timeout -k 10 [dict get $opts -timeout] \
                {*}[dict get $opts -prefix] [interpreter] -encoding utf-8 \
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
            stderr [vt::slurp $errFile utf-8] exit $exit run $run]
}

# vt::slurp path ?encoding? --
#	The contents of a file, as bytes unless an encoding is named.
proc vt::slurp {path {encoding binary}} {
    set f [open $path rb]
    if {$encoding ne "binary"} {
        fconfigure $f -encoding $encoding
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
    set png "\x89PNG\r\n\x1a\n"
    append png [vt::png_chunk IHDR [binary format IIccccc $side $side 8 0 0 0 0]]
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
    dict set info text [encoding convertfrom utf-8 $bytes]
    return $info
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
            # The margin above is margin / 2 lines of margin rows each
            # covering two rows; the last symbol line's lower half is light.
            # Rebuild the rows the writer covered: margin rows first.
            set top [expr {($margin / 2) * 2}]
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

proc vt::xvfb_stop {} {
    variable xvfb
    if {[info exists xvfb] && $xvfb ne ""} {
        catch {vt::tool kill $xvfb}
        set xvfb ""
    }
}
