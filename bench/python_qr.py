"""Times Debian's python3-segno and python3-qrcode making the benchmark's
symbols as PNG and SVG (level L, module size 3, quiet zone 4), next to the
package's own times from the driver's tab-separated medians; and
python3-qrcode's styled image (StyledPilImage with RoundedModuleDrawer and
the driver's logo as embeded_image_path, with PIL) beside the package's
styled row, at the same levels and logo size.

    python3 bench/python_qr.py DIR TSV

DIR holds the driver's texts (text-37.txt ...) and its logo (logo.png) and
takes the files written here; TSV is the driver's -tsv file. A library that
is not installed is skipped with a note.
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


def load_styled_times(tsv):
    """The package's styled row, by (text size, type): microseconds per
    render, the level and the logo size it was made at."""
    rows = {}
    with open(tsv, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "styled":
                rows[(int(fields[1]), fields[2])] = (float(fields[3]), fields[7],
                                                     float(fields[8]))
    return rows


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


def styled_maker(folder):
    """python-qrcode's branded image: rounded modules and an embedded logo,
    drawn by PIL; None and a note when either is missing."""
    try:
        import qrcode
        from qrcode.image.styledpil import StyledPilImage
        from qrcode.image.styles.moduledrawers import RoundedModuleDrawer
    except ImportError:
        return None, "python3-qrcode with python3-pil is not installed"
    levels = {"L": qrcode.constants.ERROR_CORRECT_L,
              "M": qrcode.constants.ERROR_CORRECT_M,
              "Q": qrcode.constants.ERROR_CORRECT_Q,
              "H": qrcode.constants.ERROR_CORRECT_H}
    logo = os.path.join(folder, "logo.png")

    def maker(text, level, ratio):
        path = os.path.join(folder, "qrcode-styled.png")

        def make():
            qr = qrcode.QRCode(version=None, box_size=3, border=4,
                               error_correction=levels[level])
            qr.add_data(text)
            qr.make(fit=True)
            qr.make_image(image_factory=StyledPilImage,
                          module_drawer=RoundedModuleDrawer(),
                          embeded_image_path=logo,
                          embeded_image_ratio=ratio).save(path)
            return qr.version
        return make
    try:
        from importlib.metadata import version
        name = "qrcode %s, PIL %s" % (version("qrcode"), version("Pillow"))
    except Exception:
        name = "qrcode (Debian), PIL"
    return maker, name


def styled_table(folder, texts, styled):
    """The styled row beside python-qrcode's styled image, PNG."""
    if not styled:
        return
    maker, name = styled_maker(folder)
    print("## Styled symbols, milliseconds per PNG\n")
    print("vornel: render -type png -shape dot -finder rounded -logo (the"
          " driver's medians); python-qrcode: StyledPilImage with"
          " RoundedModuleDrawer and the same logo as embeded_image_path,"
          " the same level and logo size, saved to the tmpfs folder (it"
          " checks no margin: its logo covers what it covers).")
    if maker is None:
        print("- %s: skipped\n" % name)
        return
    print("- " + name + "\n")
    print("| text (version, level) | vornel png | qrcode styled png | qrcode / vornel |")
    print("|---|---|---|---|")
    for size in SIZES:
        if (size, "png") not in styled:
            continue
        micro, level, ratio = styled[(size, "png")]
        make = maker(texts[size], level, ratio)
        version = make()
        ms = median_ms(make)
        print("| %d B (%d, %s) | %.2f | %.2f | %.1f |" % (
            size, version, level, micro / 1000, ms, ms / (micro / 1000)))
    print()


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
    styled_table(folder, texts, load_styled_times(tsv))
    return 0


if __name__ == "__main__":
    sys.exit(main())
