# readers.tcl --
#
#	The outside programs that read the package's files back, sourced by
#	common.tcl: their constraints, vt::tool (a program run without the
#	sanitizer runtime), ZXingReader and zbarimg for the symbols, librsvg,
#	Ghostscript, poppler and netpbm turning SVG, EPS, PDF, XBM and PBM into
#	images they scan (vt::as_png), a series read back in order, and a text
#	rendering turned back into its module matrix.

testConstraint zxing [expr {[auto_execok ZXingReader] ne ""}]
testConstraint zbar [expr {[auto_execok zbarimg] ne ""}]
testConstraint rsvg [expr {[auto_execok rsvg-convert] ne ""}]
# The readers of PDF, XBM and PBM: poppler-utils, qpdf, netpbm.
testConstraint poppler [expr {[auto_execok pdftoppm] ne "" && [auto_execok pdfinfo] ne ""}]
testConstraint qpdf [expr {[auto_execok qpdf] ne ""}]
testConstraint netpbm [expr {[auto_execok pnmtopng] ne "" && [auto_execok xbmtopbm] ne ""}]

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

# vt::half_block_rows lines ansi --
#	The module rows that lines of a utf8 rendering draw (ansi: of an
#	ansiutf8 one, each line in its colour codes), margin included: each
#	line two rows, its upper and lower halves, 1 where a block is missing
#	(dark). Any other character is an error.
proc vt::half_block_rows {lines ansi} {
    set rows {}
    foreach line $lines {
        if {$ansi} {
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
                default {error "bad character in a utf8 line"}
            }
        }
        lappend rows $upper $lower
    }
    return $rows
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
            set matrix [vt::half_block_rows $lines [expr {$kind eq "ansiutf8"}]]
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

# vt::text_png kind file png ?margin? --
#	Writes the module matrix of a text rendering in file (kind as for
#	vt::text_modules, margin modules of quiet zone, 4 by default) as a PNG
#	that ZXingReader reads: 4 pixels a module, the same margin.
proc vt::text_png {kind file png {margin 4}} {
    vt::matrix_png [vt::text_modules $kind [vt::slurp $file] $margin] $png 4 $margin
}
