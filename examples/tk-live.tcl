# tk-live.tcl --
#
#	A Tk window that shows the QR Code symbol of the text typed in its
#	entry, redrawn a moment after each change. The symbol comes straight
#	from qrencode::render into a photo image (no file in between); the
#	error-correction level, the module size and a transparent background
#	can be chosen, and when the text cannot be encoded the window says
#	why, from the error's message and its -errorcode {VORNEL CODE message}.
#
#	wish examples/tk-live.tcl ?text?
#	tclsh examples/tk-live.tcl ?text?
#
#	Sourced by another script, it builds the same window in "." and
#	leaves the event loop to that script; tklive::text, tklive::level,
#	tklive::size and tklive::transparent hold the choices, tklive::shown
#	the text whose symbol is on show and tklive::status the reason for a
#	failure (empty when the symbol is shown).

package require Tk
package require vornel

namespace eval tklive {
    variable text ""
    variable level M
    variable size 4
    variable transparent 0
    # What the window shows now: the text of the symbol in the photo and
    # the failure's code and message.
    variable shown ""
    variable code ""
    variable status ""
    variable pending ""
    variable photo [image create photo]
    # How long typing must pause before the symbol is redrawn.
    variable delay 150
}

# tklive::schedule args --
#	Variable trace of the choices: redraws once typing has paused for
#	the delay, so that a fast typist does not wait for every symbol.
proc tklive::schedule {args} {
    variable pending
    variable delay
    after cancel $pending
    set pending [after $delay tklive::redraw]
}

# tklive::redraw --
#	Renders the text with the chosen options into the photo, or empties
#	the photo and shows the reason when it cannot be encoded. Only this
#	call's options are used: the process settings stay as they are.
proc tklive::redraw {} {
    variable text
    variable level
    variable size
    variable transparent
    variable photo
    variable shown
    variable code
    variable status
    variable pending ""

    if {$text eq ""} {
        $photo blank
        $photo configure -width 1 -height 1
        set shown ""
        set code ""
        set status "Type a text to see its symbol."
        .status configure -foreground black
        return
    }
    set background [expr {$transparent ? "ffffff00" : "ffffff"}]
    if {[catch {
        qrencode::render -type png -level $level -size $size \
                -foreground 000000 -background $background $text
    } png options]} {
        # A failure of the package carries {VORNEL CODE message}; show
        # the code beside the message, which is already readable.
        set errorcode [dict get $options -errorcode]
        set code [expr {[lindex $errorcode 0] eq "VORNEL" ? [lindex $errorcode 1] : "TCL"}]
        $photo blank
        $photo configure -width 1 -height 1
        set shown ""
        set status "No symbol ($code): $png"
        .status configure -foreground #b00000
        return
    }
    # A fresh image of the right size: configure -data alone would keep
    # the old size when the symbol gets smaller.
    $photo blank
    $photo configure -width 0 -height 0
    $photo configure -data $png -format png
    set shown $text
    set code ""
    set status "[string length $text] characters, level $level"
    .status configure -foreground black
}

# tklive::build --
#	The window: the entry, the level buttons, the module size, the
#	background choice, the symbol and the status line.
proc tklive::build {} {
    variable photo
    wm title . "vornel: live QR Code"
    ttk::frame .top -padding 6
    ttk::label .top.label -text "Text:"
    ttk::entry .top.entry -width 40 -textvariable tklive::text
    grid .top.label .top.entry -sticky w -padx 2
    grid configure .top.entry -sticky we
    grid columnconfigure .top 1 -weight 1

    ttk::frame .options -padding {6 0}
    ttk::label .options.level -text "Level:"
    pack .options.level -side left
    foreach l {L M Q H} {
        ttk::radiobutton .options.level$l -text $l -value $l \
                -variable tklive::level
        pack .options.level$l -side left
    }
    ttk::label .options.sizelabel -text "  Module size:"
    ttk::spinbox .options.size -from 1 -to 12 -width 3 -state readonly \
            -textvariable tklive::size
    ttk::checkbutton .options.transparent -text "Transparent background" \
            -variable tklive::transparent
    pack .options.sizelabel .options.size .options.transparent -side left

    # A background that differs from the symbol's white shows where the
    # photo is transparent.
    label .symbol -image $photo -background #c8d8e8 -borderwidth 0
    label .status -textvariable tklive::status -anchor w -justify left \
            -wraplength 420
    pack .top .options -side top -fill x
    pack .symbol -side top -padx 8 -pady 8
    pack .status -side top -fill x -padx 8 -pady {0 8}
    focus .top.entry

    foreach name {text level size transparent} {
        trace add variable tklive::$name write tklive::schedule
    }
}

tklive::build
if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    # Run as a program: the first argument is the text to start with.
    if {[llength $argv] > 0} {
        set tklive::text [lindex $argv 0]
    }
    tklive::redraw
    # Under tclsh the script's end would end the program: wait for the
    # window instead (under wish this returns when the window goes, too).
    tkwait window .
    exit
}
tklive::redraw
