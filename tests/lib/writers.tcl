# writers.tcl --
#
#	The cases that every file writer of a fixed format shares, as one
#	table over the types, sourced by eps.test, svg.test and text.test;
#	each runs its own rows with vt::writer_tests. For each type:
#	  FILE-1.[TYPE.]hello   HELLO with the initial settings is the
#				committed file;
#	  FILE-1.[TYPE.]micro   Micro QR Code version 1 of 12345 is the
#				committed file;
#	  FILE-1.[TYPE.]model   the committed files are the model's of the
#				committed module matrices;
#	  FILE-7.[TYPE.]stdout  "-" writes the file to standard output, twice
#				in one process;
#	  FILE-7.[TYPE.]series  a structured series: one numbered file for
#				each symbol, the model's of the PNG writer's
#				matrix of the same symbol;
#	  FILE-7.[TYPE.]readback the files of a series, rasterised, read
#				back in order by ZXingReader.
#	TYPE. is in the name where the test file holds more than one type.

# One row a type:
#   file	 the test file that runs it (eps, svg, text)
#   type	 the file type
#   fixture	 the suffix of its committed files, fixtures/hello... and
#		 fixtures/micro-12345...
#   model	 a command prefix, called with a module matrix and its margin
#		 (modules of quiet zone), that gives the file; the test file
#		 defines it
#   rasteriser	 a command prefix, called with a file and a PNG to write,
#		 that draws the file as an image ZXingReader reads
#   constraints	 of every case but the read-back; the read-back's are the
#		 rasteriser's and zxing
#   drawer	 the constraint of the rasteriser's program
set vt::writers {
    eps  eps      .eps          epst::model
         {apply {{eps png} {vt::eps_png $eps $png 100}}}     {}        gs
    svg  svg      .svg          {apply {{m qz} {svgt::model $m -qz $qz}}}
         {apply {{svg png} {vt::svg_png $svg $png --zoom 1.37}}} qrversion rsvg
    text ansi     -ansi.txt     {textt::model ansi}     {vt::text_png ansi}     {} {}
    text ansi256  -ansi256.txt  {textt::model ansi256}  {vt::text_png ansi256}  {} {}
    text ascii    -ascii.txt    {textt::model ascii}    {vt::text_png ascii}    {} {}
    text asciii   -asciii.txt   {textt::model asciii}   {vt::text_png asciii}   {} {}
    text utf8     -utf8.txt     {textt::model utf8}     {vt::text_png utf8}     {} {}
    text ansiutf8 -ansiutf8.txt {textt::model ansiutf8} {vt::text_png ansiutf8} {} {}
}

# vt::writer_tests file --
#	Defines and runs the cases of vt::writers for the rows of the test
#	file file.
proc vt::writer_tests {file} {
    set types [lmap {f type - - - - -} $::vt::writers {
        if {$f ne $file} continue
        set type
    }]
    foreach {f type fixture model rasteriser constraints drawer} $::vt::writers {
        if {$f ne $file} {
            continue
        }
        set name [expr {[llength $types] > 1 ? "$type." : ""}]
        set ext [vt::suffix $type]
        set map [list @TYPE@ $type @EXT@ $ext @FIXTURE@ $fixture \
                @MODEL@ [list $model] @RASTERISER@ [list $rasteriser]]
        set files [lmap k {01 02 03} {string cat s-$k $ext}]
        set cases [list \
            1 hello "$type: HELLO with the initial settings is the committed file" $constraints {
                set r [vt::run {
                    qrencode::setfiletype @TYPE@
                    qrencode::encode HELLO out@EXT@
                } -fresh @TYPE@]
                list [dict get $r code] [dict get $r result] [dict get $r stderr] \
                        [expr {[vt::slurp [file join [dict get $r dir] out@EXT@]]
                            eq [vt::fixture hello@FIXTURE@]}]
            } {0 {} {} 1} \
            1 micro "$type: Micro QR Code version 1 of 12345 is the committed file" $constraints {
                set r [vt::run {
                    qrencode::setmicro 1
                    qrencode::setversion 1
                    qrencode::setfiletype @TYPE@
                    qrencode::encode 12345 out@EXT@
                } -fresh @TYPE@]
                list [dict get $r code] [dict get $r result] [dict get $r stderr] \
                        [expr {[vt::slurp [file join [dict get $r dir] out@EXT@]]
                            eq [vt::fixture micro-12345@FIXTURE@]}]
            } {0 {} {} 1} \
            1 model "$type: the committed files are those of the committed module matrices" \
                    $constraints {
                list [expr {[{*}@MODEL@ [vt::fixture_modules hello] 4]
                            eq [vt::fixture hello@FIXTURE@]}] \
                        [expr {[{*}@MODEL@ [vt::fixture_modules micro-12345] 2]
                            eq [vt::fixture micro-12345@FIXTURE@]}]
            } {1 1} \
            7 stdout "$type: \"-\" writes the file to standard output, twice in one process" \
                    $constraints {
                set r [vt::run {
                    qrencode::setfiletype @TYPE@
                    list [qrencode::encode HELLO -] [qrencode::encode HELLO -]
                }]
                list [dict get $r code] [dict get $r stderr] \
                        [expr {[dict get $r stdout] eq [string repeat [vt::fixture hello@FIXTURE@] 2]}]
            } {0 {} 1} \
            7 series "$type: a structured series, one numbered file for each symbol" $constraints {
                set r [vt::series_renderings @TYPE@]
                list [dict get $r code] [dict get $r stderr] [dict get $r files] \
                        [vt::series_same $r [list apply {{model matrix} {
                            {*}$model $matrix 4
                        }} @MODEL@]]
            } [list 0 {} $files {1 1 1}] \
            7 readback "$type: the files of a structured series read back in order" \
                    [concat $drawer zxing] {
                set r [vt::series_renderings @TYPE@]
                list [dict get $r files] {*}[vt::read_in_order [dict get $r dir] \
                        [dict get $r files] [dict get $r text] @RASTERISER@]
            } [list $files {{1 of 3} {2 of 3} {3 of 3}} 1] \
        ]
        foreach {group case title tags body result} $cases {
            uplevel #0 [list test $file-$group.$name$case $title -constraints $tags \
                    -body [string map $map $body] -result $result]
        }
    }
}
