# bench.tcl --
#
#	Absolute speed and memory checks of the encode command, run by
#	bench/run.sh after the comparison with the floor. Prints one line per
#	measurement and checks it against its target; exits 1 when a target
#	is missed.
#
#	TCLLIBPATH=build/vornel0.1 tclsh bench/bench.tcl ?scratch-dir?
#
#	Targets (one core of a 2-core build machine):
#	  - a version-1 symbol, any of the ten file types: under 2 ms;
#	  - a version-40 symbol as PNG (size 3) or SVG: under 25 ms;
#	  - a PNG of 58000 x 58000 pixels (420 MB of raw rows) raises the
#	    process's peak memory by less than 16 MB: the PNG writer streams
#	    rows through one row buffer and never holds the image;
#	  - a batch of 200000 items written to 200000 files raises the peak
#	    memory that a batch of 20000 items reached by less than 8 MB: a
#	    batch with names holds a few items per worker, however long its
#	    lists, besides 8 bytes per name (the hash by which it refuses a
#	    name given twice) and its private copies of the two lists (8
#	    bytes per element each), 4.3 MB of the growth for 180000 more
#	    items;
#	  - a render of a PNG of 4.5 MB raises the peak memory of a fresh
#	    process by less than 2.5 times the size of its value: the
#	    rendering and Tcl's copy of it, no more (before the copy the
#	    package makes sure memory holds it, so that running out ends in
#	    NOMEM and not in Tcl's abort).

package require vornel

set dir [file normalize [expr {$argc ? [lindex $argv 0] : [file join [pwd] bench-out]}]]
file mkdir $dir
set failed 0

proc peak_kb {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $status -> kb
    return $kb
}

proc report {what value unit target} {
    global failed
    set ok [expr {$value < $target}]
    if {!$ok} {
        set failed 1
    }
    puts [format "%-44s %10.3f %-3s (target < %s) %s" $what $value $unit $target \
            [expr {$ok ? "ok" : "MISSED"}]]
}

# Median time in milliseconds of count runs of script.
proc median_ms {count script} {
    set times {}
    for {set i 0} {$i < $count} {incr i} {
        lappend times [lindex [uplevel 1 [list time $script 1]] 0]
    }
    set times [lsort -integer $times]
    return [expr {[lindex $times [expr {$count / 2}]] / 1000.0}]
}

set text "https://www.tcl-lang.org/"
set big [string repeat "0123456789" 700]

foreach type {png eps svg svgpath ansi ansi256 ascii asciii utf8 ansiutf8 pdf xbm pbm} {
    qrencode::setfiletype $type
    qrencode::setsize 3
    set file [file join $dir v1.$type]
    report "version 1, $type" [median_ms 200 {
        qrencode::setsize 3
        qrencode::encode $text $file
    }] ms 2
}

qrencode::setsize 3
foreach type {png svg} {
    qrencode::setfiletype $type
    set file [file join $dir v40.$type]
    report "version 40, $type" [median_ms 20 {qrencode::encode $big $file}] ms 25
}

qrencode::setfiletype png
qrencode::setsize 2000
set before [peak_kb]
qrencode::encode $text [file join $dir huge.png]
set grown [expr {([peak_kb] - $before) / 1024.0}]
file delete [file join $dir huge.png]
report "PNG 58000 x 58000 pixels, peak memory growth" $grown MB 16

# The lists are made first: what they take is not the batch's. Every
# item has a name of its own, as a batch refuses one name twice.
set batch_dir [file join $dir batch]
file delete -force $batch_dir
file mkdir $batch_dir
proc batch_names {dir count} {
    set names {}
    for {set i 0} {$i < $count} {incr i} {
        # A string, not file join's path value, whose text would be made
        # only when the batch reads it.
        lappend names $dir/b-$i.svg
    }
    return $names
}
set short [lrepeat 20000 $text]
set short_names [batch_names $batch_dir 20000]
set long [lrepeat 200000 $text]
set long_names [batch_names $batch_dir 200000]
qrencode::batch -type svgpath $short $short_names
set before [peak_kb]
qrencode::batch -type svgpath $long $long_names
set grown [expr {([peak_kb] - $before) / 1024.0}]
report "batch 200000 items after 20000, peak growth" $grown MB 8
file delete -force $batch_dir

# In a process of its own, whose peak is not some earlier measurement's.
set script [file join $dir peak.tcl]
set f [open $script w]
puts $f [list set peak_kb [info body peak_kb]]
puts $f {
    package require vornel
    proc peak_kb {} $peak_kb
    set before [peak_kb]
    set png [qrencode::render -type png -size 300 -version 40 [string repeat x 2900]]
    puts [list [string length $png] [expr {[peak_kb] - $before}]]
}
close $f
lassign [exec [info nameofexecutable] $script] bytes grown_kb
report "render PNG of [format %.1f [expr {$bytes / 1e6}]] MB, peak growth / value" \
        [expr {$grown_kb * 1024.0 / $bytes}] x 2.5

file delete -force $dir
exit $failed
