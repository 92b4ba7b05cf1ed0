# tk.tcl --
#
#	Xvfb and Tk for the Tk tests, sourced by common.tcl: the constraints
#	xvfb and tk, an X server of the test's own, a Tk child, and the module
#	matrix of a Tk photo.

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
