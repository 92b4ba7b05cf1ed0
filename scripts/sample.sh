#!/bin/sh
# sample.sh -- builds vornel for the system's Tcl and encodes a sample text
# into a PNG, showing the symbol in the terminal.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
echo "== building into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p build/sample
TCLLIBPATH="$PWD/build/vornel0.1" tclsh examples/hello.tcl \
    "Hello from vornel, https://www.tcl-lang.org/" build/sample/hello.png
