#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/commands and
corpus/colour beside this script. The byte layout of a commands input is
described at the top of commands.cpp; the helpers below follow it.
Files named crash-* or repro-* in the corpus folders are left alone."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Command bytes, in registration order; encode is 12.
(SET8BIT, SETCASE, SETKANJI, SETMICRO, SETDPI, SETLEVEL, SETSIZE,
 SETSTRUCTURED, SETFILETYPE, SETVERSION, SETFG, SETBG, ENCODE) = range(13)
NATURAL = 3                         # arity byte: the right count

FILETYPES = ["png", "eps", "svg", "ansi", "ansi256", "ascii", "asciii",
             "utf8", "ansiutf8", "svgpath", "pdf", "xbm", "pbm"]
FILES = {"out.png": 0, "out.svg": 1, "out.eps": 2, "out.txt": 3,
         "OUT.PNG": 4, "out": 5, ".png": 7, "": 16, "nodir/x.png": 17,
         "long": 21, "/dev/full": 22}
HEX = "0123456789abcdefABCDEF"


def small(v):                       # gen_int kind 0: -2..45
    return bytes([0, v + 2])


def setter(cmd, arg):
    return bytes([cmd, NATURAL]) + arg


def text(s, kind=0):                # gen_text: printable, digits, alnum
    data = s.encode("latin-1")
    return bytes([kind, len(data) & 0xff, len(data) >> 8]) + data


def byte_array(data):               # gen_text kind 3
    return bytes([3, len(data) & 0xff, len(data) >> 8]) + data


def kanji(pairs):                   # gen_text kind 5: (lead seed, trail seed)
    data = bytes(b for p in pairs for b in p)
    return bytes([5, len(data) & 0xff, len(data) >> 8]) + data


def repeat(ch, count):              # gen_text kind 9
    return bytes([9, ord(ch) - 0x20, count & 0xff, count >> 8])


def repeat_unicode(index, count):   # gen_text kind 10
    return bytes([10, index, count & 0xff, count >> 8])


def encode(txt, fname):
    return bytes([ENCODE, NATURAL]) + txt + bytes([FILES[fname]])


def filetype(name):
    return setter(SETFILETYPE, bytes([0, FILETYPES.index(name), 0]))


def colour(cmd, hexdigits):         # gen_colour kind 0, or 1 for odd lengths
    if len(hexdigits) in (6, 8):
        data = bytes([0, 1 if len(hexdigits) == 8 else 0])
    else:
        data = bytes([1, len(hexdigits)])
    data += bytes(HEX.index(c) for c in hexdigits)
    return setter(cmd, data)


def size(v):                        # gen_size kind 0: 1..8
    return setter(SETSIZE, bytes([0, v - 1]))


HELLO = text("HELLO")

# render (14), matrix (16), settings (17) and batch (18): a shape byte
# (option pairs, texts and names of batch), then each option as its name
# (gen_option_name kind 0: the table's row) and its value (a first byte
# that is not 0 mod 16, then what the value generator of its row reads).
RENDER, MATRIX, SETTINGS, BATCH = 14, 16, 17, 18
OPTIONS = ["-type", "-size", "-dpi", "-level", "-version", "-micro",
           "-eightbit", "-kanji", "-casesensitive", "-structured",
           "-foreground", "-background", "-jobs", "-progress", "-failures"]
LEVELS = ["0", "1", "2", "3", "L", "m", "Q", "h"]
BOOLEANS = ["1", "0", "yes", "no", "true", "off", "On"]
WIDE = ["4294967297", "-2147483649", "2147483648", "99999999999999999999"]


def opt(name, value):
    return bytes([0, OPTIONS.index(name), 1]) + value


def type_value(name):               # gen_filetype kind 0
    return bytes([0, FILETYPES.index(name), 0])


def size_value(v):                  # gen_size kind 0
    return bytes([1, 0, v - 1])


def int_value(v):                   # a small integer
    return bytes([2, v])


def jobs_value(v):                  # -jobs: 1 to 3
    return bytes([2, v - 1])


def wide_value(text):
    return bytes([0, WIDE.index(text)])


def level_value(letter):
    return bytes([LEVELS.index(letter)])


def bool_value(word):
    return bytes([BOOLEANS.index(word)])


def call(cmd, options, rest, texts=0, named=0):
    shape = len(options) | texts << 4 | named << 6
    return bytes([cmd, shape]) + b"".join(options) + rest

# payload (20): a kind byte, a shape byte (option pairs; bit 4 a lone tel
# number, bit 5 drops the last value), then per pair a field row and a
# value: a byte that is not 0 mod 16, then what the field's generator
# reads (run_payload and gen_payload_value in commands.cpp).
PAYLOAD = 20
KINDS = ["wifi", "vcard", "mecard", "geo", "mailto", "tel", "sms", "epc"]


def ptext(pieces, flaw=7, extra=None):  # pieces: indexes into the pieces table
    data = bytes([1, len(pieces) - 1]) + bytes(pieces) + bytes([flaw])
    return data + (bytes([extra]) if extra is not None else b"")


def pfixed(index):
    return bytes([1, index])


def pphone(plus, parts, flaw=7):    # parts: indexes into "0123456789-.()"
    return bytes([1, (len(parts) << 1) | plus]) + bytes(parts) + bytes([flaw])


def payload(kind, pairs, shape=0):
    return (bytes([PAYLOAD, KINDS.index(kind), len(pairs) | shape])
            + b"".join(bytes([row]) + value for row, value in pairs))


WORD = [0, 1, 25, 26, 27]           # a Z e-acute euro smile

COMMANDS = {
    "png-hello": encode(HELLO, "out.png"),
    "svg-eps": filetype("svg") + encode(HELLO, "out.svg")
               + filetype("eps") + encode(text("12345", 1), "out.eps"),
    "text-writers": b"".join(filetype(t) + encode(HELLO, "out.txt")
                             for t in FILETYPES[3:7]),
    "utf8-writers": filetype("utf8") + encode(HELLO, "out.txt")
                    + filetype("ansiutf8") + encode(text("x" * 30), "out"),
    "micro": setter(SETMICRO, small(1)) + setter(SETVERSION, small(3))
             + encode(text("0123456789", 1), "out.png")
             + setter(SETLEVEL, small(3)) + encode(HELLO, "out.png"),
    "micro-refused": setter(SETMICRO, small(1)) + encode(HELLO, "out.png")
                     + setter(SETVERSION, small(2))
                     + setter(SETSTRUCTURED, small(1))
                     + encode(HELLO, "out.png"),
    "version-then-micro": setter(SETVERSION, small(10))
                          + setter(SETMICRO, small(1))
                          + encode(HELLO, "out.png"),
    "structured": setter(SETSTRUCTURED, small(1)) + setter(SETVERSION, small(1))
                  + encode(repeat("A", 120), "out.png")
                  + filetype("svg") + encode(repeat("b", 60), "OUT.PNG"),
    "structured-names": setter(SETSTRUCTURED, small(1))
                        + setter(SETVERSION, small(2))
                        + filetype("asciii") + encode(HELLO, "out.txt")
                        + encode(HELLO, "") + encode(HELLO, ".png")
                        + encode(HELLO, "out"),
    "structured-v0": setter(SETSTRUCTURED, small(1)) + encode(HELLO, "out.png"),
    "8bit-utf8": setter(SET8BIT, small(1))
                 + encode(repeat_unicode(0, 20), "out.png")
                 + setter(SETSTRUCTURED, small(1)) + setter(SETVERSION, small(1))
                 + encode(repeat_unicode(1, 40), "out.png"),
    "kanji": setter(SETKANJI, small(1))
             + encode(kanji([(0x11, 0x20), (0x13, 0x55), (0x20, 0x10)]), "out.png")
             + encode(repeat_unicode(1, 30), "out.svg")
             + encode(repeat_unicode(0, 30), "out.svg"),
    "case-folding": setter(SETCASE, small(0)) + encode(text("hello world"), "out.png"),
    "colours": colour(SETFG, "00ff0080") + colour(SETBG, "ffffff00")
               + encode(HELLO, "out.png") + filetype("svg")
               + encode(HELLO, "out.svg"),
    "colour-refused": colour(SETFG, "ff000") + setter(SETBG, bytes([3, 2]))
                      + setter(SETFG, bytes([2, 0, 0, 1, 2, 3, 4, 5, 3, 0])),
    "setter-errors": setter(SETSIZE, bytes([4, 9])) + setter(SETSIZE, bytes([4, 0]))
                     + setter(SETVERSION, small(41)) + setter(SETVERSION, small(-1))
                     + bytes([SETSIZE, 0]) + bytes([SETLEVEL, 2]) + small(1) + text("x")
                     + setter(SETLEVEL, small(7)) + setter(SETDPI, small(0)),
    "encode-errors": bytes([ENCODE, 1]) + HELLO
                     + encode(text(""), "out.png")
                     + encode(HELLO, "nodir/x.png") + encode(HELLO, "")
                     + encode(HELLO, "/dev/full") + encode(HELLO, "long"),
    "too-large": setter(SETMICRO, small(1)) + setter(SETVERSION, small(1))
                 + encode(repeat("9", 100), "out.png")
                 + setter(SETMICRO, small(0)) + setter(SETLEVEL, small(3))
                 + encode(repeat("z", 512), "out.png"),
    "big-size": size(8) + encode(HELLO, "out.png")
                + setter(SETSIZE, bytes([4, 13])) + encode(HELLO, "out.png")
                + filetype("svg") + encode(HELLO, "out.svg")
                + filetype("eps") + encode(HELLO, "out.eps"),
    "dpi": setter(SETDPI, bytes([3, 0xff, 0xff, 0xff, 0x7f]))
           + encode(HELLO, "out.png") + filetype("svg") + encode(HELLO, "out.svg"),
    "nul-bytes": encode(byte_array(b"A\x00B\x00\xff\xfe"), "out.png")
                 + setter(SETKANJI, small(1))
                 + encode(byte_array(b"\x00\x00"), "out.txt"),
    "encodings": encode(bytes([4, 0, 6, 0]) + b"\xff\xc3(\x00ab", "out.png")
                 + encode(bytes([4, 3, 4, 0]) + b"\x88\x9f\x82\xa0", "out.png")
                 + encode(bytes([7, 6, 0]) + b"\x00\xd8A\x00\x00\x00", "out.png")
                 + encode(bytes([6, 6, 0]) + b"\x00\xf6\x01\x00\xd8\x00", "out.png"),
    "render-options": call(RENDER, [opt("-type", type_value("svg")),
                                    opt("-size", size_value(2)),
                                    opt("-level", level_value("Q"))], HELLO)
                      + call(MATRIX, [opt("-micro", bool_value("yes")),
                                      opt("-version", int_value(2))],
                             text("12345", 1))
                      + call(RENDER, [], HELLO),
    "render-refused": call(RENDER, [opt("-size", wide_value("4294967297"))], HELLO)
                      + call(MATRIX, [opt("-structured", bool_value("On"))], HELLO)
                      + call(RENDER, [opt("-micro", bool_value("1")),
                                      opt("-version", int_value(1)),
                                      opt("-level", level_value("m"))], HELLO)
                      + call(RENDER, [], text("")),
    "settings": setter(SETSIZE, bytes([0, 4])) + bytes([SETTINGS, 0])
                + bytes([SETTINGS, 1]) + HELLO,
    "batch-names": call(BATCH, [opt("-jobs", jobs_value(2))],
                        HELLO + text("12345", 1) + bytes([0, 1, 1, 1]),
                        texts=2, named=1),
    "batch-renderings": call(BATCH, [opt("-type", type_value("ascii")),
                                     opt("-failures", bytes([0]))],
                             HELLO + text(""), texts=2)
                        + call(BATCH, [opt("-progress", bytes([2]))],
                               HELLO + HELLO + HELLO, texts=3),
    "payload-wifi": payload("wifi", [(1, ptext(WORD)), (2, ptext([5, 6, 7, 8, 9])),
                                     (3, pfixed(0))])
                    + payload("wifi", [(1, ptext([0])), (0, pfixed(2))])
                    + payload("wifi", [(1, ptext([0])), (0, pfixed(0))]),
    "payload-vcard": payload("vcard", [(0, ptext(WORD)), (1, ptext([0, 5])),
                                       (2, ptext([1, 6])), (3, ptext([0])),
                                       (4, pfixed(0)), (5, ptext([7, 9])),
                                       (8, ptext([2, 3])), (13, ptext([0, 1], 1, 1))])
                     + payload("vcard", [(0, ptext([0])), (9, ptext([2])), (10, ptext([3])),
                                         (11, ptext([13])), (12, ptext([15])),
                                         (14, ptext([0], 0, 3)), (6, ptext([4]))]),
    "payload-mecard": payload("mecard", [(0, ptext(WORD)), (3, ptext([2, 3])),
                                         (4, ptext([13])), (5, ptext([7, 15])),
                                         (6, ptext([0], 1, 1)), (7, ptext([6, 7]))])
                      + payload("mecard", [(0, ptext([0])), (1, ptext([1])), (2, ptext([0]))]),
    "payload-geo": payload("geo", [(0, pfixed(2)), (1, pfixed(4))])
                   + payload("geo", [(0, pfixed(12)), (1, pfixed(0))]),
    "payload-mailto": payload("mailto", [(0, ptext([0, 5, 13, 0])), (1, ptext([0, 13, 1])),
                                         (2, ptext([0, 13, 2])), (3, ptext(WORD)),
                                         (4, ptext([0, 4, 10], 1, 3))]),
    "payload-tel": payload("tel", [(0, pphone(0, [1, 2, 3])), (1, pfixed(0))])
                   + payload("tel", [(0, pphone(1, [4, 10, 5])), (1, pfixed(1))])
                   + payload("tel", [], 0x10) + pphone(1, [1, 2]),
    "payload-sms": payload("sms", [(0, pphone(1, [1, 5, 5])), (1, ptext(WORD, 1, 1))]),
    "payload-epc": payload("epc", [(0, pfixed(0)), (1, ptext(WORD)), (2, pfixed(1)),
                                   (3, pfixed(0)), (4, ptext([1, 1, 1, 1])),
                                   (6, ptext([0, 4, 2])), (7, ptext([0]))])
                   + payload("epc", [(1, ptext([0])), (2, pfixed(4)), (5, ptext([1, 2, 3]))]),
    "payload-refused": payload("epc", [(1, ptext([0])), (2, pfixed(8))])
                       + payload("wifi", [(1, ptext([0])), (1, ptext([1]))])
                       + payload("vcard", [(255, b"")])
                       + bytes([PAYLOAD, 8, 0])
                       + payload("mailto", [(3, ptext([0]))], 0x20),
    "filetype-case": setter(SETFILETYPE, bytes([0, 6, 0xff]))
                     + encode(HELLO, "out.txt")
                     + setter(SETFILETYPE, bytes([2, 4, 2]))
                     + encode(HELLO, "out.txt"),
}

COLOURS = {
    "black": b"000000", "orange": b"FF8000", "transparent": b"ffffff00",
    "green-half": b"00ff0080", "mixed-case": b"aBcDeF", "short": b"fff",
    "seven": b"ff00001", "space-lead": b" fffff", "plus": b"+f+f+f",
    "minus": b"-1-1-1", "prefix": b"0x1234", "non-hex": b"12345g",
    "embedded-nul": b"ff\x00ffff", "empty": b"", "ten": b"ffffffffff",
    "prefix-upper": b"0X0000", "letters": b"GGGGGG", "inner-space": b"12 456",
    "utf8": "ff\u00e9ff".encode(), "tab8": b"\tfffffff",
}


def write(folder, items):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        if not name.startswith(("crash-", "repro-")):
            os.remove(os.path.join(path, name))
    for name, data in items.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("commands", COMMANDS)
    write("colour", COLOURS)
    sys.exit(0)
