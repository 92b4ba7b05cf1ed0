# branded.tcl --
#
#	Makes a branded ticket symbol as PNG and SVG: dot modules, round
#	finder patterns in the brand's colours, and the brand's logo in the
#	middle. The logo must leave the symbol its margin (every block keeps
#	room for one more misread codeword): -boost 1 takes the highest level
#	that keeps it, and when no level does at the logo size asked for,
#	the script says why and tries a smaller logo, down to the smallest.
#
#	tclsh examples/branded.tcl logo.png ?text? ?stem? ?logosize?
#
#	Writes stem.png and stem.svg (stem is ticket unless named); the
#	logo size is a fraction of the symbol's side, 0.25 unless named.

package require vornel

if {$argc < 1} {
    puts stderr "usage: tclsh branded.tcl logo.png ?text? ?stem? ?logosize?"
    exit 2
}
set f [open [lindex $argv 0] rb]
set logo [read $f]
close $f
set text [expr {$argc > 1 ? [lindex $argv 1] : "https://tickets.example.org/t/000123"}]
set stem [expr {$argc > 2 ? [lindex $argv 2] : "ticket"}]
set size [expr {$argc > 3 ? [lindex $argv 3] : 0.25}]

# The brand: navy modules, red eyes, dots and round finders, 8 pixels a
# module. -level M is the least level; -boost raises it where it can.
set style [list -level M -boost 1 -shape dot -finder dot -size 8 \
        -foreground 1a237e -colours {eye c62828}]

# matrix tells whether the logo keeps the margin, and at which level,
# without drawing anything.
while 1 {
    try {
        set symbol [qrencode::matrix -level M -boost 1 -logo $logo \
                -logosize $size $text]
        break
    } trap {VORNEL LOGO} {message} {
        if {$size <= 0.05} {
            puts stderr "no logo fits: $message"
            exit 1
        }
        puts "logo size $size: $message"
        set size [format %.2f [expr {max(0.05, $size - 0.02)}]]
    }
}

foreach type {png svg} {
    set rendering [qrencode::render -type $type {*}$style -logo $logo \
            -logosize $size $text]
    set f [open $stem.$type wb]
    if {$type eq "svg"} {
        set rendering [encoding convertto utf-8 $rendering]
    }
    puts -nonewline $f $rendering
    close $f
}
puts [format "%s.png, %s.svg: version %d, level %s, logo %s of the side" \
        $stem $stem [dict get $symbol version] \
        [string index LMQH [dict get $symbol level]] $size]
