# styled.tcl --
#
#	What the tests of branded symbols in the vector writers share
#	(sourced by svg.test and eps.test): the table of styled renders
#	made in one child and read back by both readers, the colours drawn
#	at the centres of the modules against those the kinds ask for, and
#	the boundaries and rounded corners that the groups of a module
#	matrix have, counted here from the matrix alone.

namespace eval vt {}

# vt::styled_files type rows ?logo? --
#	Renders each row {name text options} with render -type type in one
#	child, in a fresh directory, as name plus the type's suffix, and the
#	matrix of the same text and options (without those matrix refuses)
#	as name.matrix. A row whose options hold -logo gets the bytes logo
#	for it. Returns the directory.
proc vt::styled_files {type rows {logo {}}} {
    set dir [vt::fresh_dir styled]
    vt::spit [file join $dir logo.png] $logo
    set script ""
    foreach row $rows {
        lassign $row name text options
        append script [list vt_write $name[vt::suffix $type] $type $text $options] \n
    }
    set r [vt::run "
        set f \[open logo.png rb\]
        set logo \[read \$f\]
        close \$f
        proc vt_write {file type text options} {
            if {\[dict exists \$options -logo\]} {
                dict set options -logo \$::logo
            }
            set f \[open \$file wb\]
            puts -nonewline \$f \[qrencode::render -type \$type {*}\$options \$text\]
            close \$f
            set f \[open \[file rootname \$file\].matrix wb\]
            puts -nonewline \$f \[qrencode::matrix {*}\[dict remove \$options \
                    -shape -finder -colours -size -foreground -background\] \$text\]
            close \$f
        }
        $script" -dir $dir]
    if {[dict get $r code] != 0} {
        error "styled renders failed: [dict get $r result] [dict get $r stderr]"
    }
    return $dir
}

# vt::styled_matrix dir name --
#	The matrix dict that vt::styled_files wrote for row name.
proc vt::styled_matrix {dir name} {
    return [vt::slurp [file join $dir $name.matrix]]
}

# vt::both_read png --
#	What ZXingReader and zbarimg read in an image: the two texts (empty
#	where one finds nothing).
proc vt::both_read {png} {
    set z [vt::zxing $png]
    list [expr {[dict size $z] ? [dict get $z text] : ""}] [join [vt::zbar $png]]
}

# vt::centre_colours path scale margin width --
#	The colour ({r g b}, each 0 to 255) at the centre of each module of
#	a symbol of width modules drawn at scale pixels a module with margin
#	modules of quiet zone in the 8-bit RGB or RGBA PNG image at path: a
#	list of rows.
proc vt::centre_colours {path scale margin width} {
    set info [vt::png_read $path]
    set channels [dict get {2 3 6 4} [dict get $info colortype]]
    set rows [dict get $info rows]
    set out {}
    for {set my 0} {$my < $width} {incr my} {
        set line [lindex $rows [expr {int(($my + $margin + 0.5) * $scale)}]]
        set row {}
        for {set mx 0} {$mx < $width} {incr mx} {
            set at [expr {int(($mx + $margin + 0.5) * $scale) * $channels}]
            lappend row [lrange $line $at [expr {$at + 2}]]
        }
        lappend out $row
    }
    return $out
}

# vt::kind_colours matrix colours foreground background --
#	The colour each module of a matrix dict (qrencode::matrix: rows and
#	kinds) is drawn in: a dark module in the colour that colours (kind
#	letters to {r g b}) gives its kind, else foreground; a light one, or
#	one under the logo (l), in background.
proc vt::kind_colours {matrix colours foreground background} {
    set out {}
    foreach row [dict get $matrix rows] kinds [dict get $matrix kinds] {
        set line {}
        foreach bit [split $row ""] kind [split $kinds ""] {
            if {!$bit || $kind eq "l"} {
                lappend line $background
            } elseif {[dict exists $colours $kind]} {
                lappend line [dict get $colours $kind]
            } else {
                lappend line $foreground
            }
        }
        lappend out $line
    }
    return $out
}

# vt::rounded_counts matrix --
#	For the modules of a matrix dict that a styled drawing draws as
#	modules (dark, and of no finder pattern or logo) when they are all
#	of one colour: the number of boundaries their groups have (each
#	4-connected group's outer one and one a hole, a hole an 8-connected
#	part of the other modules that does not reach outside the symbol),
#	and the number of rounded corners (a corner of a module whose two
#	neighbours across its edges there are light or outside).
proc vt::rounded_counts {matrix} {
    set rows [dict get $matrix rows]
    set kinds [dict get $matrix kinds]
    set n [llength $rows]
    # The grid with a frame of one module outside: in(x,y) for x, y in
    # -1 to n; dark(x,y) a dark module of any kind but l.
    for {set y -1} {$y <= $n} {incr y} {
        for {set x -1} {$x <= $n} {incr x} {
            set bit [expr {$x >= 0 && $y >= 0 && $x < $n && $y < $n
                    ? [string index [lindex $rows $y] $x] : 0}]
            set kind [expr {$bit ? [string index [lindex $kinds $y] $x] : ""}]
            set dark($x,$y) [expr {$bit && $kind ne "l"}]
            set in($x,$y) [expr {$dark($x,$y) && $kind ni {f e}}]
        }
    }
    set corners 0
    foreach key [array names in] {
        if {!$in($key)} continue
        lassign [split $key ,] x y
        foreach {dx dy} {-1 -1 1 -1 1 1 -1 1} {
            if {![info exists dark([expr {$x + $dx}],$y)]} continue
            if {!$dark([expr {$x + $dx}],$y) && !$dark($x,[expr {$y + $dy}])} {
                incr corners
            }
        }
    }
    # Groups: 4-connected parts of in; holes: 8-connected parts of the
    # rest, but for the one that holds the frame.
    set parts {0 0}
    foreach {want steps slot} {
        1 {1 0 -1 0 0 1 0 -1} 0
        0 {1 0 -1 0 0 1 0 -1 1 1 1 -1 -1 1 -1 -1} 1
    } {
        array unset seen
        foreach key [array names in] {
            if {$in($key) != $want || [info exists seen($key)]} continue
            lset parts $slot [expr {[lindex $parts $slot] + 1}]
            set seen($key) 1
            set queue [list $key]
            while {[llength $queue]} {
                set queue [lassign $queue at]
                lassign [split $at ,] x y
                foreach {dx dy} $steps {
                    set next [expr {$x + $dx}],[expr {$y + $dy}]
                    if {[info exists in($next)] && $in($next) == $want
                            && ![info exists seen($next)]} {
                        set seen($next) 1
                        lappend queue $next
                    }
                }
            }
        }
    }
    lassign $parts groups rest
    return [list [expr {$groups + $rest - 1}] $corners]
}
