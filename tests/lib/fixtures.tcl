# fixtures.tcl --
#
#	The committed fixtures (fixtures/, with the libqrencode version put in
#	where the SVG documents name it) and the renderings of one text or one
#	structured series in several file types that the writer tests compare
#	with them and with each other, sourced by common.tcl.

# vt::fixture name --
#	The bytes of a committed file in fixtures/, the version of the
#	libqrencode that the package runs with put in for
#	@QRENCODE_VERSION@ (the SVG documents name it).
proc vt::fixture {name} {
    variable here
    variable qrencode_version
    if {![info exists qrencode_version]} {
        set qrencode_version [vt::libqrencode_version]
    }
    return [string map [list @QRENCODE_VERSION@ $qrencode_version] \
            [vt::slurp [file join $here fixtures $name]]]
}

# vt::fixture_modules name --
#	A committed module matrix (fixtures/NAME.modules).
proc vt::fixture_modules {name} {
    return [split [string trim [vt::fixture $name.modules]] \n]
}

# vt::libqrencode_version --
#	The version text of the libqrencode that the package is linked
#	with, found without asking the package: the real file behind the
#	library that the dynamic linker picks is named after its full
#	version. pkg-config is the fallback. Empty when neither tells.
proc vt::libqrencode_version {} {
    if {![catch {vt::tool ldd $::vt::library} out]
            && [regexp {libqrencode\.so[.0-9]*\s+=>\s+(\S+)} $out -> path]
            && ![catch {vt::tool readlink -f $path} real]
            && [regexp {\.so\.(\d+\.\d+\.\d+)$} $real -> version]} {
        return $version
    }
    if {![catch {vt::tool pkg-config --modversion libqrencode} version]} {
        return [string trim $version]
    }
    return ""
}

# vt::renderings settings text size qz types --
#	Runs settings in a child in a fresh directory, then encodes text as
#	PNG (m.png) and as each of types (a file named after the type, with
#	its suffix: eps.eps, ansi.txt). Returns the dict of vt::run with, when
#	the child succeeded, matrix (the PNG writer's modules, size pixels
#	each, qz of margin) and the bytes of each type's file under its name.
proc vt::renderings {settings text size qz types} {
    set t [vt::quote $text]
    set script "$settings\nqrencode::setfiletype png\nqrencode::encode $t m.png\n"
    foreach type $types {
        append script "qrencode::setfiletype $type\n" \
                "qrencode::encode $t [list $type[vt::suffix $type]]\n"
    }
    set r [vt::run $script -dir [vt::fresh_dir render]]
    set dir [dict get $r dir]
    if {[dict get $r code] == 0} {
        dict set r matrix [vt::png_modules [vt::png_read [file join $dir m.png]] $size $qz]
        foreach type $types {
            dict set r $type [vt::slurp [file join $dir $type[vt::suffix $type]]]
        }
    }
    return $r
}

# vt::series_renderings type --
#	Encodes a text that needs three version-1 symbols as a structured
#	series in a child in a fresh directory, first as PNG files s-NN.png,
#	then in type as s-NN and the type's suffix. Returns the dict of
#	vt::run with text and files (the names of the type's files, sorted).
proc vt::series_renderings {type} {
    set text "Gr\u00fc\u00dfe \u65e5\u672c and more text to split"
    set t [vt::quote $text]
    set ext [vt::suffix $type]
    set r [vt::run "
        qrencode::setstructured 1
        qrencode::setversion 1
        qrencode::encode $t s.png
        qrencode::setfiletype $type
        qrencode::encode $t s$ext" -dir [vt::fresh_dir series]]
    dict set r text $text
    dict set r files [vt::listing [dict get $r dir] s-*$ext]
    return $r
}

# vt::series_same r model --
#	For a series from vt::series_renderings: whether each file of the
#	type is, byte for byte, what the command prefix model makes of the
#	module matrix (an extra argument) of the PNG file of the same symbol.
#	Returns 1 or 0 for each file, in order.
proc vt::series_same {r model} {
    set dir [dict get $r dir]
    lmap f [dict get $r files] {
        set matrix [vt::png_modules [vt::png_read [file join $dir [file rootname $f].png]] 3 4]
        expr {[vt::slurp [file join $dir $f]] eq [{*}$model $matrix]}
    }
}
