# tickets.tcl --
#
#	Makes a PNG ticket code for every line of a file (or for a thousand
#	made-up ticket numbers) on every core, with a progress bar in the
#	terminal. A line that cannot be encoded is reported, and the rest are
#	written all the same: every file left is whole.
#
#	tclsh examples/tickets.tcl ?lines.txt? ?folder?
#
#	The folder is tickets/ unless named; ticket N goes to
#	ticket-NNNN.png there.

package require vornel

set source [expr {$argc > 0 ? [lindex $argv 0] : ""}]
set folder [file normalize [expr {$argc > 1 ? [lindex $argv 1] : "tickets"}]]

if {$source ne ""} {
    set f [open $source]
    fconfigure $f -encoding utf-8
    set texts [split [string trimright [read $f] \n] \n]
    close $f
} else {
    set texts {}
    for {set i 1} {$i <= 1000} {incr i} {
        lappend texts [format "https://tickets.example.org/check/%06d" $i]
    }
}
file mkdir $folder
set names {}
for {set i 1} {$i <= [llength $texts]} {incr i} {
    lappend names [file join $folder [format ticket-%04d.png $i]]
}

# progress done total --
#	Draws a bar of 40 cells and the count on one terminal line.
proc progress {done total} {
    set cells [expr {$total > 0 ? 40 * $done / $total : 40}]
    puts -nonewline [format "\r\[%-40s\] %d of %d" [string repeat # $cells] \
            $done $total]
    flush stdout
}

set start [clock milliseconds]
qrencode::batch -size 6 -level M -progress progress -failures failures \
        $texts $names
puts [format "\n%d tickets in %.2f s in %s" \
        [expr {[llength $texts] - [llength $failures]}] \
        [expr {([clock milliseconds] - $start) / 1000.0}] $folder]
foreach failure $failures {
    lassign $failure index code message
    puts stderr "line [expr {$index + 1}] not encoded ($code): $message"
}
exit [expr {[llength $failures] > 0}]
