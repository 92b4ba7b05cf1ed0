"""Times Debian's python3-segno and python3-qrcode making the benchmark's
symbols as PNG and SVG (level L, module size 3, quiet zone 4), next to the
package's own times from the driver's tab-separated medians.

    python3 bench/python_qr.py DIR TSV

DIR holds the driver's texts (text-37.txt ...) and takes the files written
here; TSV is the driver's -tsv file. A library that is not installed is
skipped with a note.
"""

import os
import statistics
import sys
import time

SIZES = (37, 500, 2900)


def load_texts(folder):
    texts = {}
    for size in SIZES:
        with open(os.path.join(folder, "text-%d.txt" % size), encoding="ascii") as f:
            texts[size] = f.read()
    return texts


def load_package_times(tsv):
    """Microseconds per encode of the package, by (text size, type)."""
    times = {}
    with open(tsv, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "ratio":
                times[(int(fields[1]), fields[2])] = float(fields[3])
    return times


def median_ms(make, rounds=5, budget=0.25):
    """Median over rounds of the milliseconds one call of make takes; each
    round repeats make for about budget seconds."""
    start = time.perf_counter()
    make()
    once = time.perf_counter() - start
    count = max(1, int(budget / max(once, 1e-6)))
    results = []
    for _ in range(rounds if once < 1 else 2):
        start = time.perf_counter()
        for _ in range(count):
            make()
        results.append((time.perf_counter() - start) / count * 1000)
    return statistics.median(results)


def segno_makers(folder):
    try:
        import segno
    except ImportError:
        return None, "python3-segno is not installed"

    def maker(text, kind):
        path = os.path.join(folder, "segno." + kind)

        def make():
            symbol = segno.make(text, error="l", boost_error=False, micro=False)
            symbol.save(path, kind=kind, scale=3, border=4)
            return symbol.version
        return make
    return maker, "segno %s" % segno.__version__


def qrcode_makers(folder):
    try:
        import qrcode
        import qrcode.image.svg
    except ImportError:
        return None, "python3-qrcode is not installed"
    factories = {
        "png": None,                                # PIL when present
        "svg": qrcode.image.svg.SvgImage,           # a rectangle per module
        "svgpath": qrcode.image.svg.SvgPathImage,   # one path
    }

    def maker(text, kind):
        path = os.path.join(folder, "qrcode-%s.%s" % (kind, "png" if kind == "png" else "svg"))

        def make():
            qr = qrcode.QRCode(version=None, box_size=3, border=4,
                               error_correction=qrcode.constants.ERROR_CORRECT_L,
                               image_factory=factories[kind])
            qr.add_data(text)
            qr.make(fit=True)
            qr.make_image().save(path)
            return qr.version
        return make
    return maker, "qrcode %s" % getattr(qrcode, "__version__", "(Debian)")


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: python_qr.py DIR TSV\n")
        return 2
    folder, tsv = sys.argv[1], sys.argv[2]
    texts = load_texts(folder)
    package = load_package_times(tsv)

    columns = [("vornel", "png", None), ("vornel", "svg", None),
               ("vornel", "svgpath", None)]
    notes = []
    segno_maker, segno_name = segno_makers(folder)
    qrcode_maker, qrcode_name = qrcode_makers(folder)
    if segno_maker is None:
        notes.append(segno_name + ": skipped")
    else:
        columns += [("segno", "png", segno_maker), ("segno", "svg", segno_maker)]
        notes.append(segno_name + ": its svg is one path")
    if qrcode_maker is None:
        notes.append(qrcode_name + ": skipped")
    else:
        columns += [("qrcode", "png", qrcode_maker), ("qrcode", "svg", qrcode_maker),
                    ("qrcode", "svgpath", qrcode_maker)]
        notes.append(qrcode_name + ": svg is SvgImage (a rectangle per module),"
                     " svgpath SvgPathImage (one path); png through PIL")

    print("## Python QR libraries, milliseconds per symbol\n")
    print("Same texts, level L, module size 3, quiet zone 4, written to the"
          " same tmpfs folder; vornel through qrencode::encode (the driver's"
          " medians). Python %s." % sys.version.split()[0])
    for note in notes:
        print("- " + note)
    print()
    print("| text (versions) | " + " | ".join("%s %s" % (lib, kind) for lib, kind, _ in columns) + " |")
    print("|---|" + "---|" * len(columns))
    for size in SIZES:
        cells = []
        versions = set()
        for lib, kind, maker in columns:
            if maker is None:
                value = package.get((size, kind))
                cells.append("%.2f" % (value / 1000) if value is not None else "-")
                continue
            make = maker(texts[size], kind)
            versions.add(make())
            cells.append("%.2f" % median_ms(make))
        print("| %d B (%s) | %s |" % (size, ",".join(str(v) for v in sorted(versions)) or "-",
                                      " | ".join(cells)))
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
