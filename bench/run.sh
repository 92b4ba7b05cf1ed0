#!/bin/sh
# run.sh -- the whole benchmark, in one go:
#
#   sh bench/run.sh ?build-dir?
#
# builds the package and the driver (build-dir, default build/, configured
# RelWithDebInfo when it is new), then prints
#   - per encode, package against floor, for every file type and the texts
#     of 37, 500 and 2900 bytes (bench/driver.cpp, "ratios"),
#   - the sizes of the svg and svgpath documents,
#   - render with -eci utf8 and with -margin 2 against the same render
#     without, for PNG, SVG and UTF-8 text at the three text sizes,
#   - the styled row: render -shape dot -finder rounded -logo against the
#     same libqrencode call and libpng writing the same pixels into a Tcl
#     value (SVG: the same document made a value), PNG and SVG at the
#     three text sizes, and the same without the logo,
#   - symbols per second of 1 to 16 threads, package and floor, PNG and SVG
#     ("scaling"),
#   - items per second of one qrencode::batch call with 1 to N jobs against
#     the floor's threads, and one job against a loop of render calls
#     ("batch"), with the calling thread's share of its CPU time,
#   - Debian's python3-segno and python3-qrcode making the same symbols,
#     and python3-qrcode's styled image (rounded modules, the same logo,
#     through python3-pil) beside the styled row, where they are
#     installed (bench/python_qr.py),
#   - the checks of bench/bench.tcl (a huge PNG streamed through one row).
# All files go to a fresh folder on /dev/shm (a tmpfs), removed at the end.
# Exits 1 when a target was missed or a step failed.
#
# ROUNDS (default 21) sets the rounds of the ratio table, SCALING_ROUNDS (5)
# and SCALING_SECONDS (0.5) those of the thread curves.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${ROUNDS:-21}
scaling_rounds=${SCALING_ROUNDS:-5}
scaling_seconds=${SCALING_SECONDS:-0.5}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
if grep -q '^VORNEL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "run.sh: $build is a sanitized build; time an optimised one" >&2
    exit 1
fi
cmake --build "$build" -j8 --target vornel vornel-bench >/dev/null || exit 1

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/vornel-bench.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM

status=0
step() {
    "$@"
    code=$?
    [ "$code" -eq 0 ] || status=1
}

echo "# vornel benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -n)"
echo
echo "$(nproc) cores; files in $dir ($(stat -f -c %T "$dir")); build $build"
echo
bench="$build/bench/vornel-bench"
step "$bench" -dir "$dir" -rounds "$rounds" -tsv "$dir/medians.tsv" ratios
step "$bench" -dir "$dir" -rounds "$scaling_rounds" -seconds "$scaling_seconds" scaling
step "$bench" -dir "$dir" -rounds "$scaling_rounds" -seconds "$scaling_seconds" batch

# Debian's Python, where python3-segno and python3-qrcode live.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)
if [ -n "$python" ] && [ -f "$dir/medians.tsv" ]; then
    step "$python" "$here/python_qr.py" "$dir" "$dir/medians.tsv"
else
    echo "## Python QR libraries: skipped (no python3)"
    echo
fi

echo "## Checks of bench/bench.tcl"
echo
step env TCLLIBPATH="$build/vornel0.1" tclsh "$here/bench.tcl" "$dir/checks"
exit $status
