# http-server.tcl --
#
#	A small HTTP server in plain Tcl that serves QR Code symbols made in
#	memory by qrencode::render; nothing is written to disk.
#
#	tclsh examples/http-server.tcl ?port? ?address?
#
#	listens on 127.0.0.1, port 8080 unless named (0 picks a free one),
#	and serves
#	  GET /qr.png?text=...	the symbol as image/png
#	  GET /qr.svg?text=...	the symbol as image/svg+xml
#	  GET /card?text=...	an HTML page with the text and its symbol
#			inside it, as an SVG data URI: no second request
#	  GET /			a page with a form that shows the symbol
#	with the parameters (all but text optional, every value checked)
#	  text		the text, UTF-8 percent-encoded (+ is a space)
#	  level		L, M, Q or H (or 0 to 3); M unless given
#	  size		pixels (PNG) or module units a module; 4 unless given
#	  version	smallest version to use, 0 (any) to 40, or 1 to 4 with
#			micro=1
#	  micro		1 for a Micro QR Code symbol
#	  fg, bg	colours RRGGBB or RRGGBBAA (a leading # as %23)
#	  style		for SVG and the card: path (one path element, the
#			default) or rects
#	HEAD works as GET without the body. A request the server cannot
#	serve gets 400 with the reason as text/plain (for a symbol, the
#	package's own message) and its code in the header X-Vornel-Error;
#	an unknown path 404, another method 405.
#
#	Sourced by another script, it only defines qrserver::start and
#	qrserver::stop and leaves the event loop to that script.
#
#	Every request passes every render option itself, so a symbol never
#	depends on the process settings, which an application sharing the
#	interpreter may have changed (and which would be shared by all the
#	clients).

package require vornel

namespace eval qrserver {
    # The options of a symbol when the request names none of them.
    variable defaults {
        -size 4 -dpi 72 -level M -version 0 -micro 0 -eightbit 0
        -kanji 0 -casesensitive 1 -structured 0
        -foreground 000000ff -background ffffffff
    }
    # Request parameter -> render option.
    variable parameters {
        level -level size -size version -version micro -micro
        fg -foreground bg -background
    }
    # Larger modules make no better symbol, only a heavier response.
    variable maxSize 40
    # Limits on what a client may send and how long it may take.
    variable maxLine 8192
    variable maxHeaders 100
    variable timeout 10000
    variable listener ""
    # The error codes of a request that cannot be served as it stands.
    variable clientFaults {
        QUERY OPTION VALUE SETTINGS LEVEL SERIES EMPTY TOOLARGE INVALID ENCODING
    }
    variable reasons {
        200 OK 400 {Bad Request} 404 {Not Found} 405 {Method Not Allowed}
        408 {Request Timeout} 414 {URI Too Long}
        431 {Request Header Fields Too Large} 500 {Internal Server Error}
    }
}

# qrserver::start ?port? ?address? --
#	Listens for clients; returns the listening socket (its port is
#	[lindex [chan configure $socket -sockname] 2]).
proc qrserver::start {{port 8080} {address 127.0.0.1}} {
    variable listener
    set listener [socket -server qrserver::accept -myaddr $address $port]
    return $listener
}

# qrserver::stop --
#	Stops listening; requests under way are answered.
proc qrserver::stop {} {
    variable listener
    if {$listener ne ""} {
        close $listener
        set listener ""
    }
}

# qrserver::accept sock address port --
#	A new client: its bytes are read as they come (a slow client holds
#	up nobody) and each connection serves one request.
proc qrserver::accept {sock address port} {
    variable timeout
    chan configure $sock -blocking 0 -translation binary -buffering full
    upvar #0 qrserver::client$sock client
    set client(lines) {}
    set client(timer) [after $timeout [list qrserver::expire $sock]]
    chan event $sock readable [list qrserver::readable $sock]
}

# qrserver::readable sock --
#	Reads the request line and the header lines as they arrive; answers
#	once the blank line that ends the headers has come.
proc qrserver::readable {sock} {
    variable maxLine
    variable maxHeaders
    upvar #0 qrserver::client$sock client
    while {1} {
        if {[catch {gets $sock line} length]} {
            qrserver::done $sock
            return
        }
        if {$length < 0} {
            if {[chan eof $sock]} {
                qrserver::done $sock
            } elseif {[chan pending input $sock] > $maxLine} {
                qrserver::reply_error $sock [expr {[llength $client(lines)] ? 431 : 414}] \
                        LIMIT "Request line or header too long."
            }
            return
        }
        set line [string trimright $line \r]
        if {$line eq "" && [llength $client(lines)] > 0} {
            break
        }
        if {$line ne ""} {
            lappend client(lines) $line
        }
        if {[string length $line] > $maxLine} {
            qrserver::reply_error $sock [expr {[llength $client(lines)] > 1 ? 431 : 414}] \
                    LIMIT "Request line or header too long."
            return
        }
        if {[llength $client(lines)] > $maxHeaders} {
            qrserver::reply_error $sock 431 LIMIT "Too many header lines."
            return
        }
    }
    chan event $sock readable {}
    qrserver::respond $sock [lindex $client(lines) 0]
}

# qrserver::expire sock --
#	A client that has not sent its request in time.
proc qrserver::expire {sock} {
    upvar #0 qrserver::client$sock client
    set client(timer) ""
    qrserver::reply_error $sock 408 TIMEOUT "Request not received in time."
}

# qrserver::respond sock requestLine --
#	Answers one request.
proc qrserver::respond {sock requestLine} {
    if {![regexp {^(\S+) (\S+) HTTP/(\d+\.\d+)$} $requestLine -> method target]} {
        qrserver::reply_error $sock 400 REQUEST "Malformed request line."
        return
    }
    set head [expr {$method eq "HEAD"}]
    if {$method ni {GET HEAD}} {
        qrserver::reply_error $sock 405 METHOD "Only GET and HEAD are served." \
                [list Allow "GET, HEAD"]
        return
    }
    set query ""
    regexp {^([^?#]*)(?:\?([^#]*))?} $target -> path query
    switch -- $path {
        / {
            qrserver::reply $sock 200 "text/html; charset=utf-8" \
                    [encoding convertto utf-8 [qrserver::page]] $head
        }
        /qr.png - /qr.svg - /card {
            if {[catch {qrserver::symbol [file extension $path] $query} answer options]} {
                lassign [dict get $options -errorcode] vornel code
                if {$vornel ne "VORNEL"} {
                    set code INTERNAL
                }
                # What the request asked for cannot be had; anything else
                # (out of memory, a failing writer) is the server's fault.
                set status [expr {$code in $::qrserver::clientFaults ? 400 : 500}]
                qrserver::reply_error $sock $status $code $answer {} $head
            } else {
                lassign $answer type body
                qrserver::reply $sock 200 $type $body $head
            }
        }
        default {
            qrserver::reply_error $sock 404 PATH "No such path: $path" {} $head
        }
    }
}

# qrserver::symbol extension query --
#	The response to a symbol request: {content-type bytes}; extension
#	.png, .svg, or empty for the card page. A bad
#	request is an error with -errorcode {VORNEL CODE message}: the
#	package's own for what render refuses, the server's (QUERY) for a
#	query it cannot read.
proc qrserver::symbol {extension query} {
    variable defaults
    variable parameters
    variable maxSize
    set params [qrserver::parse_query $query]
    if {![dict exists $params text]} {
        qrserver::refuse QUERY "The parameter text is missing."
    }
    set options $defaults
    set style path
    dict for {name value} $params {
        if {$name eq "text"} {
            continue
        } elseif {$name eq "style" && $extension ne ".png"} {
            if {$value ni {path rects}} {
                qrserver::refuse QUERY "bad style \"$value\": must be path or rects"
            }
            set style $value
        } elseif {[dict exists $parameters $name]} {
            dict set options [dict get $parameters $name] $value
        } else {
            qrserver::refuse QUERY "Unknown parameter: $name"
        }
    }
    set size [dict get $options -size]
    if {[string is integer -strict $size] && $size > $maxSize} {
        qrserver::refuse VALUE "bad size \"$size\": must be at most $maxSize"
    }
    if {$extension eq ".png"} {
        set png [qrencode::render {*}$options -type png [dict get $params text]]
        return [list image/png $png]
    }
    set type [expr {$style eq "path" ? "svgpath" : "svg"}]
    if {$extension eq ""} {
        set uri [qrencode::render {*}$options -type $type -datauri 1 [dict get $params text]]
        return [list "text/html; charset=utf-8" \
                [encoding convertto utf-8 [qrserver::card [dict get $params text] $uri]]]
    }
    set svg [qrencode::render {*}$options -type $type [dict get $params text]]
    return [list image/svg+xml [encoding convertto utf-8 $svg]]
}

# qrserver::card text uri --
#	The card page: the text, escaped for HTML, and the symbol as an img
#	element whose source is its data URI. The URI goes in single quotes:
#	it keeps the document's double quotes, and holds no single quote.
proc qrserver::card {text uri} {
    set shown [string map {& &amp; < &lt; > &gt; \" &quot; ' &#39;} $text]
    return "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"><title>$shown</title></head>
<body>
<p><img alt='QR Code' src='$uri' width='300' height='300'></p>
<p>$shown</p>
</body></html>
"
}

proc qrserver::refuse {code message} {
    return -code error -errorcode [list VORNEL $code $message] $message
}

# qrserver::parse_query query --
#	The parameters of a query string as a dict of name and value,
#	percent-decoded as UTF-8 (+ is a space). A parameter named twice,
#	a bad escape or bytes that are no UTF-8 are errors.
proc qrserver::parse_query {query} {
    set params {}
    foreach pair [split $query &] {
        if {$pair eq ""} {
            continue
        }
        set at [string first = $pair]
        if {$at < 0} {
            set name [qrserver::unescape $pair]
            set value ""
        } else {
            set name [qrserver::unescape [string range $pair 0 [expr {$at - 1}]]]
            set value [qrserver::unescape [string range $pair [expr {$at + 1}] end]]
        }
        if {[dict exists $params $name]} {
            qrserver::refuse QUERY "The parameter $name is given twice."
        }
        dict set params $name $value
    }
    return $params
}

# qrserver::unescape text --
#	One percent-encoded component as the string its UTF-8 bytes spell.
proc qrserver::unescape {text} {
    set bytes ""
    set parts [split [string map {+ " "} $text] %]
    append bytes [lindex $parts 0]
    foreach part [lrange $parts 1 end] {
        if {![regexp {^[0-9A-Fa-f]{2}} $part hex]} {
            qrserver::refuse QUERY "Bad percent escape in the query."
        }
        append bytes [binary format H2 $hex] [string range $part 2 end]
    }
    # The request was read byte for byte: any character here is one byte.
    # Bytes that are no UTF-8 do not survive the round trip (or, under a
    # strict encoding profile, do not convert at all).
    if {[catch {encoding convertfrom utf-8 $bytes} string]
            || [encoding convertto utf-8 $string] ne $bytes} {
        qrserver::refuse QUERY "The query is not UTF-8."
    }
    return $string
}

# qrserver::reply sock status type body head ?headers? --
#	Sends the response and closes the connection once it is sent.
proc qrserver::reply {sock status type body head {headers {}}} {
    variable reasons
    set out "HTTP/1.1 $status [dict get $reasons $status]\r\n"
    append out "Content-Type: $type\r\n"
    append out "Content-Length: [string length $body]\r\n"
    foreach {name value} $headers {
        append out "$name: $value\r\n"
    }
    append out "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
    if {!$head} {
        append out $body
    }
    if {[catch {puts -nonewline $sock $out}]} {
        # The client has gone; there is nobody to tell.
    }
    qrserver::done $sock
}

# qrserver::reply_error sock status code message ?headers? ?head? --
#	A text/plain error response whose body is the message.
proc qrserver::reply_error {sock status code message {headers {}} {head 0}} {
    upvar #0 qrserver::client$sock client
    chan event $sock readable {}
    qrserver::reply $sock $status "text/plain; charset=utf-8" \
            [encoding convertto utf-8 $message\n] $head \
            [list X-Vornel-Error $code {*}$headers]
}

# qrserver::done sock --
#	Forgets a client and closes its connection; a non-blocking channel
#	sends what is left in the background.
proc qrserver::done {sock} {
    upvar #0 qrserver::client$sock client
    if {[info exists client(timer)] && $client(timer) ne ""} {
        after cancel $client(timer)
    }
    unset -nocomplain client
    catch {close $sock}
}

# qrserver::page --
#	The form page: the browser asks for the SVG of the text typed.
proc qrserver::page {} {
    return {<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>vornel QR Codes</title></head>
<body>
<form action="/" onsubmit="event.preventDefault(); document.getElementById('qr').src = '/qr.svg?' + new URLSearchParams(new FormData(this));">
<input name="text" size="40" value="https://www.tcl-lang.org/">
<select name="level"><option>L</option><option selected>M</option><option>Q</option><option>H</option></select>
<button>Show</button>
</form>
<p><img id="qr" alt="" width="300" height="300"></p>
</body></html>
}
}

if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    set port [expr {$argc > 0 ? [lindex $argv 0] : 8080}]
    set address [expr {$argc > 1 ? [lindex $argv 1] : "127.0.0.1"}]
    set listener [qrserver::start $port $address]
    puts "Serving QR Codes on http://$address:[lindex [chan configure $listener -sockname] 2]/"
    flush stdout
    vwait forever
}
