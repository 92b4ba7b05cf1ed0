# logos.tcl --
#
#	PNG images for -logo, made with Tcl's own zlib and binary commands
#	(sourced by logo.test): any colour type and bit depth, Adam7
#	interlacing, a palette and tRNS, and damaged or oversized variants,
#	so that no image tool is needed to make them.

namespace eval vt {}

# vt::logo_png width height colortype depth samples ?option value ...? --
#	The bytes of a PNG image of width x height pixels of the colour type
#	(0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA) and bit depth;
#	samples is the flat list of every pixel's samples (one a channel,
#	palette indices for type 3), rows from the top. Options:
#	  -interlace 0|1   Adam7 interlacing (default 0)
#	  -palette list    PLTE entries, each {r g b}
#	  -trns list       tRNS: an alpha per palette entry (type 3), or the
#	                   transparent sample values (one for grey, r g b)
#	Every row is written with filter 0 (none).
proc vt::logo_png {width height colortype depth samples args} {
    set opts [dict merge {-interlace 0 -palette {} -trns {}} $args]
    set channels [dict get {0 1 2 3 3 1 4 2 6 4} $colortype]
    set lace [dict get $opts -interlace]
    set passes [expr {$lace
            ? {{0 0 8 8} {4 0 8 8} {0 4 4 8} {2 0 4 4} {0 2 2 4} {1 0 2 2} {0 1 1 2}}
            : {{0 0 1 1}}}]
    set raw ""
    foreach pass $passes {
        lassign $pass x0 y0 dx dy
        if {$x0 >= $width || $y0 >= $height} {
            continue
        }
        for {set y $y0} {$y < $height} {incr y $dy} {
            set line {}
            for {set x $x0} {$x < $width} {incr x $dx} {
                set at [expr {($y * $width + $x) * $channels}]
                lappend line {*}[lrange $samples $at [expr {$at + $channels - 1}]]
            }
            append raw \x00 [vt::pack_samples $line $depth]
        }
    }
    set png "\x89PNG\r\n\x1a\n"
    append png [vt::png_chunk IHDR [binary format IIccccc $width $height \
            $depth $colortype 0 0 $lace]]
    if {[dict get $opts -palette] ne ""} {
        append png [vt::png_chunk PLTE [binary format c* \
                [concat {*}[dict get $opts -palette]]]]
    }
    set trns [dict get $opts -trns]
    if {$trns ne ""} {
        set form [expr {$colortype == 3 ? "c*" : "S*"}]
        append png [vt::png_chunk tRNS [binary format $form $trns]]
    }
    append png [vt::png_chunk IDAT [zlib compress $raw]]
    append png [vt::png_chunk IEND ""]
    return $png
}

# vt::pack_samples samples depth --
#	One row's samples as PNG packs them: several to a byte, the first in
#	the high bits, under 8 bits; two bytes, high first, at 16.
proc vt::pack_samples {samples depth} {
    switch -- $depth {
        8 {return [binary format c* $samples]}
        16 {return [binary format S* $samples]}
    }
    set bits ""
    foreach v $samples {
        binary scan [binary format c $v] B8 b
        append bits [string range $b [expr {8 - $depth}] end]
    }
    return [binary format B* $bits]
}

# vt::logo_header png width height --
#	The PNG bytes with the header's width and height replaced (its CRC
#	made right again), so that it declares an image its data does not
#	hold.
proc vt::logo_header {png width height} {
    set ihdr IHDR[binary format II $width $height][string range $png 24 28]
    return [string range $png 0 11]$ihdr[binary format I [zlib crc32 $ihdr]][string range $png 33 end]
}
