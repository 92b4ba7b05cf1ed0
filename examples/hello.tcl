# hello.tcl --
#
#	Encodes a sample text into a PNG file and shows the same symbol in
#	the terminal as UTF-8 blocks with ANSI colours: the blocks paint their
#	own dark background and light modules, so the symbol reads on a light
#	terminal as on a dark one.
#
#	tclsh examples/hello.tcl ?text? ?file.png?

package require vornel

set text [expr {$argc > 0 ? [lindex $argv 0] : "Hello from vornel, https://www.tcl-lang.org/"}]
set file [file normalize [expr {$argc > 1 ? [lindex $argv 1] : "hello.png"}]]

qrencode::setlevel 1
qrencode::setsize 8
if {[catch {qrencode::encode $text $file}]} {
    puts stderr "could not write $file"
    exit 1
}

# A terminal shows the symbol on standard output; flush Tcl's own channel
# first, since the package writes through the C library's stream.
puts "The symbol of \"$text\":"
flush stdout
qrencode::setfiletype ansiutf8
qrencode::encode $text -
puts "PNG written to $file"
