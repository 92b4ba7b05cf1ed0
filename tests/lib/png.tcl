# png.tcl --
#
#	Reading PNG files back with Tcl's own zlib and binary commands (chunks
#	and CRCs, palette and greyscale images of depth 1 and 8), their module
#	matrices (vt::png_modules for the PNG writer's images, vt::image_modules
#	for rasterised EPS and SVG files), and writing a module matrix as a PNG
#	that a reader can scan, sourced by common.tcl. A module matrix is a
#	list of rows, each a string of 0 (light) and 1 (dark), top row first.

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

# vt::image_modules path scale margin ?exact? --
#	The module matrix of a rasterised EPS or SVG file, an 8-bit PNG
#	(grey or colour: the first channel counts) whose modules are scale
#	pixels square: every module must be solid and the margin light; the
#	margin is cropped. exact 1 (Ghostscript, which draws without
#	anti-aliasing) takes only the values 0 (dark) and 255 (light); else a
#	pixel must be clearly dark (below 64) or light (above 191).
proc vt::image_modules {path scale margin {exact 0}} {
    set info [vt::png_read $path]
    set channels [dict get {0 1 2 3 4 2 6 4} [dict get $info colortype]]
    set side [dict get $info width]
    set n [expr {$side / $scale}]
    if {[dict get $info depth] != 8 || $n * $scale != $side
            || [dict get $info height] != $side} {
        error "unexpected image: [dict remove $info rows]"
    }
    set grid [lrepeat $n [lrepeat $n ""]]
    set y 0
    foreach row [dict get $info rows] {
        for {set x 0} {$x < $side} {incr x} {
            set v [lindex $row [expr {$x * $channels}]]
            if {$exact ? $v == 0 : $v < 64} {
                set c 1
            } elseif {$exact ? $v == 255 : $v > 191} {
                set c 0
            } else {
                error "pixel $x,$y is grey ($v)"
            }
            set cur [lindex $grid [expr {$y / $scale}] [expr {$x / $scale}]]
            if {$cur eq ""} {
                lset grid [expr {$y / $scale}] [expr {$x / $scale}] $c
            } elseif {$cur != $c} {
                error "module at pixel $x,$y is not solid"
            }
        }
        incr y
    }
    set matrix {}
    foreach row $grid {
        lappend matrix [join $row ""]
    }
    foreach row [lrange $matrix 0 $margin-1] {
        if {[string first 1 $row] >= 0} {error "dark pixels in the margin"}
    }
    return [vt::crop $matrix $margin]
}

# vt::png_samples info --
#	The rows of an 8-bit image read by vt::png_read (or a palette image of
#	depth 1, 2 or 4) as one list of pixels a row, each pixel the list of
#	its samples (a palette image: its index).
proc vt::png_samples {info} {
    set depth [dict get $info depth]
    set width [dict get $info width]
    set channels [dict get {0 1 2 3 3 1 4 2 6 4} [dict get $info colortype]]
    set out {}
    foreach row [dict get $info rows] {
        set pixels {}
        if {$depth == 8} {
            for {set at 0} {$at < $width * $channels} {incr at $channels} {
                lappend pixels [lrange $row $at [expr {$at + $channels - 1}]]
            }
        } elseif {$depth == 1} {
            set pixels [split $row ""]
        } else {
            set mask [expr {(1 << $depth) - 1}]
            set per [expr {8 / $depth}]
            for {set x 0} {$x < $width} {incr x} {
                set byte [lindex $row [expr {$x / $per}]]
                lappend pixels [expr {($byte >> (8 - $depth * ($x % $per + 1))) & $mask}]
            }
        }
        lappend out $pixels
    }
    return $out
}

# Styled PNG renders whose bytes are fixed: the writer decides every pixel
# in integer arithmetic, so each build on every platform gives these
# bytes. vt::fixed_logo is the logo of the second (12 x 9 RGBA pixels,
# transparent corners, a row at half alpha); vt::fixed_pngs lists name,
# render options, text, and the length and CRC-32 of the PNG (png.test
# checks them; windows.test can hold the Windows builds to them).
namespace eval vt {
    variable fixed_logo [binary decode base64 iVBORw0KGgoAAAANSUhEUgAAAAwAAAAJCAYAAAAGuM1UAAAAx0lEQVR42hXRoa3DMBiF0X+LoMeDOkC5ZyjxFu4AxWYdwQsUe4RIBd7CyhJW3ik68NPVjYg9tjiuW+xXYmZhZWPn4OSKIyL+jmv7268bEzMLKxs7BycXI+77td0VmJhZWNnYOTi5GPFQeCgwMbOwsrFzcHI9foXn/tqex+vGxMzCysbOwcnFiLfCW4GJmYWVjZ2Dk+v9K3xs+NjAxMzCysbOwcn1+W34KnwVmJhZWNnYOTi5vr/C6YdT4VRgZmFlY+fg5DqP+AcqP/qTBbcwGgAAAABJRU5ErkJggg==]
    variable fixed_pngs [list \
        styled {-size 4 -shape dot -finder rounded -colours {finder #880000 eye #000088 data #1a3300}} \
            "vornel styled" 1568 2161260499 \
        grey {-size 2 -shape gapped -finder dot -background #ffffff80} \
            "vornel grey" 833 3933340320 \
        logo [list -size 3 -version 5 -level H -shape rounded -finder square -logo $fixed_logo] \
            "vornel logo" 3749 3298089177 \
    ]
}
