#!/bin/sh
# make.sh --
#
#	Regenerates the pictures of the ten file types that the README
#	shows (doc/pictures/*.png) from the package in build/, and checks
#	with ZXingReader which of them read back:
#	  png			the file itself
#	  eps			drawn by Ghostscript
#	  svg, svgpath		drawn by librsvg (rsvg-convert)
#	  branded		a PNG with dot modules, rounded finder
#				patterns in colours of their own and a logo
#				(made here with Tcl's zlib)
#	  the six text types	printed by cat in a real terminal (xterm on
#				an Xvfb server of the script's own) and
#				captured with xwd, once on a light terminal
#				(black on white) and once on a dark one
#				(light grey on black)
#	The readings go to doc/pictures/readings.txt; the script exits 1
#	when one differs from what the README says of it.
#
#	sh doc/pictures/make.sh ?text?
#
#	With VORNEL_PICTURES=drawn only the drawn pictures are made again
#	(no terminal, so no xterm or xwd): every picture is still read.
#
#	Run as root, it installs the tools it lacks with apt-get; it builds
#	the package first when build/ has none. Nothing else in the
#	repository needs these tools: the pictures are committed.

set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
text=${1:-https://www.tcl-lang.org/}
# The xterm font: DejaVu Sans Mono, bold so that a "#" covers as much of
# its cell as it can, at 9 points (cells of 7 by 15 pixels on Xvfb).
font=${VORNEL_PICTURE_FONT:-DejaVu Sans Mono:bold}
fontsize=${VORNEL_PICTURE_FONT_SIZE:-9}

pictures=${VORNEL_PICTURES:-all}
case $pictures in
    all|drawn) ;;
    *) echo "make.sh: VORNEL_PICTURES must be all or drawn" >&2; exit 2 ;;
esac

# The Debian package of each tool; the terminal's only for all pictures.
tools="xwdtopnm:netpbm pnmtopng:netpbm
gs:ghostscript rsvg-convert:librsvg2-bin ZXingReader:zxing-cpp-tools
pamscale:netpbm tclsh:tcl cmake:cmake"
if [ "$pictures" = all ]; then
    tools="$tools Xvfb:xvfb xterm:xterm xwd:x11-apps"
fi
missing=""
for entry in $tools; do
    command -v "${entry%%:*}" >/dev/null 2>&1 || missing="$missing ${entry#*:}"
done
if [ ! -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf ]; then
    missing="$missing fonts-dejavu-core"
fi
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "make.sh: missing packages:$missing (run as root to install them)" >&2
        exit 1
    fi
    apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

library=$root/build/vornel0.1
if ! ls "$library"/*vornel* >/dev/null 2>&1; then
    cmake -S "$root" -B "$root/build"
    cmake --build "$root/build" -j8
fi

scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Every file type of the text, with the package's own settings but a
# module size of 4 (the text types ignore it); a manifest line per text
# type says the terminal's size in cells for it (the rendering's lines
# and columns, and a line for the cursor after the last line feed), and
# the file side the side of the drawn types in pixels.
cat >"$scratch/render.tcl" <<'EOF'
package require vornel
lassign $argv dir text
set manifest [open [file join $dir manifest] w]
foreach type {png eps svg svgpath ansi ansi256 ascii asciii utf8 ansiutf8} {
    set out [qrencode::render -type $type -size 4 $text]
    if {$type ne "png"} {
        set out [encoding convertto utf-8 $out]
    }
    if {$type in {png eps svg svgpath}} {
        set name $type.[dict get {png png eps eps svg svg svgpath svg} $type]
    } else {
        set name $type.txt
        set m [qrencode::matrix $text]
        set side [expr {[dict get $m width] + 2 * [dict get $m margin]}]
        set lines [llength [split [string trimright [encoding convertfrom utf-8 $out] \n] \n]]
        set columns [expr {$type in {utf8 ansiutf8} ? $side : 2 * $side}]
        puts $manifest "$type $columns [expr {$lines + 1}]"
    }
    set f [open [file join $dir $name] wb]
    puts -nonewline $f $out
    close $f
}
close $manifest
set m [qrencode::matrix $text]
set f [open [file join $dir side] w]
puts $f [expr {4 * ([dict get $m width] + 2 * [dict get $m margin])}]
close $f

# The branded symbol's logo: 96 x 96 RGBA, a red disc with a white ring
# and a navy centre, transparent round it, written with Tcl's zlib.
proc chunk {type data} {
    return [binary format I [string length $data]]$type$data[binary format I [zlib crc32 $type$data]]
}
set raw ""
for {set y 0} {$y < 96} {incr y} {
    append raw \x00
    for {set x 0} {$x < 96} {incr x} {
        set r [expr {hypot($x - 47.5, $y - 47.5)}]
        append raw [binary format c4 [expr {
            $r > 46 ? {0 0 0 0} : $r > 30 ? {198 40 40 255}
            : $r > 18 ? {255 255 255 255} : {26 35 126 255}}]]
    }
}
set logo "\x89PNG\r\n\x1a\n[chunk IHDR [binary format IIccccc 96 96 8 6 0 0 0]]"
append logo [chunk IDAT [zlib compress $raw]] [chunk IEND ""]
# Version 4 at level Q keeps the margin of a logo of a quarter of the
# side.
set out [qrencode::render -type png -size 6 -version 4 -level Q -shape dot \
        -finder rounded -colours {finder 1a237e eye c62828} -logo $logo \
        -logosize 0.25 $text]
set f [open [file join $dir branded.png] wb]
puts -nonewline $f $out
close $f
EOF
TCLLIBPATH=$library LC_ALL=C.UTF-8 tclsh "$scratch/render.tcl" "$scratch" "$text"

out=$here
cp "$scratch/png.png" "$out/png.png"
cp "$scratch/branded.png" "$out/branded.png"
gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=pnggray \
    -sOutputFile="$out/eps.png" "$scratch/eps.eps"
for type in svg svgpath; do
    # As wide as the PNG: 4 pixels a module.
    rsvg-convert -w "$(cat "$scratch/side")" -o "$out/$type.png" "$scratch/$type.svg"
done

# The terminal captures (all pictures only).
if [ "$pictures" = all ]; then
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$scratch/display" \
        2>"$scratch/xvfb.log" &
    xvfb=$!
    tries=0
    until grep -q '^[0-9]' "$scratch/display" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 150 ]; then
            echo "make.sh: Xvfb did not start" >&2
            cat "$scratch/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$scratch/display")
    export DISPLAY

    # capture type theme foreground background columns rows
    capture() {
        # The program in the terminal hides the cursor, prints the file, and
        # takes the picture of its own window once xterm has drawn it.
        LC_ALL=C.UTF-8 xterm -geometry "$5x$6+0+0" -fa "$font" -fs "$fontsize" -fg "$3" -bg "$4" \
            -b 6 +sb -u8 -T "$1" -e sh -c \
            'printf "\033[?25l"; cat "$1"; sleep 0.5; xwd -id "$WINDOWID" -silent -out "$2"' \
            sh "$scratch/$1.txt" "$scratch/$1-$2.xwd"
        xwdtopnm "$scratch/$1-$2.xwd" 2>/dev/null | pnmtopng -compression 9 \
            >"$out/$1-$2.png" 2>/dev/null
    }

    while read -r type columns rows; do
        capture "$type" light black white "$columns" "$rows"
        capture "$type" dark gray90 black "$columns" "$rows"
    done <"$scratch/manifest"
fi

# The readings, and what the README says of them: the drawn types and
# the types that paint their own background read everywhere, utf8 (light
# modules drawn in the terminal's foreground) on dark terminals only.
# ascii draws dark modules as "#" and asciii light ones: a "#" leaves
# most of its cell blank, so neither reads from the sharp picture, only
# from one seen as a camera held back sees it (shrunk by 8, the pixels
# mixed, and the contrast stretched), ascii on light terminals and
# asciii on dark ones.
expected="png read
eps read
svg read
svgpath read
branded read
ansi-light read
ansi-dark read
ansi256-light read
ansi256-dark read
ansiutf8-light read
ansiutf8-dark read
utf8-light no
utf8-dark read
ascii-light afar
ascii-dark no
asciii-light no
asciii-dark afar"

# reads picture --
#	Whether ZXingReader finds the text in the picture.
reads() {
    [ "$(ZXingReader -format QRCode -bytes "$1" 2>/dev/null || true)" = "$text" ]
}

echo "# picture, and read / afar (read only when seen from afar) / no" >"$out/readings.txt"
echo "$expected" | while read -r name want; do
    picture=$out/$name.png
    pngtopnm "$picture" | ppmtopgm | pamscale -reduce 8 2>/dev/null \
        | pnmnorm -bpercent 20 -wpercent 20 2>/dev/null | pnmtopng >"$scratch/afar.png"
    if reads "$picture"; then
        got=read
    elif reads "$scratch/afar.png"; then
        got=afar
    else
        got=no
    fi
    printf '%-20s %s\n' "$name.png" "$got" >>"$out/readings.txt"
    if [ "$got" != "$want" ]; then
        echo "make.sh: $name.png: expected '$want', got '$got'" >&2
        : >"$scratch/failed"
    fi
done
cat "$out/readings.txt"
if [ -f "$scratch/failed" ]; then
    exit 1
fi
