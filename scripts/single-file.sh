#!/bin/sh
# single-file.sh -- builds build-single/vornel-tickets: one executable that
# runs examples/tickets.tcl with nothing else installed, neither Tcl nor
# libqrencode nor libpng (only the C and C++ runtimes every Debian has).
#
#   sh scripts/single-file.sh           builds the program (and the prefix)
#   sh scripts/single-file.sh prefix    builds only the prefix; prints it
#
#   1. builds, once, into a prefix that later runs reuse
#      (VORNEL_STATIC_PREFIX, default /opt/vornel/static): zlib, libpng and
#      libqrencode as static, position-independent libraries (deps/; Debian
#      ships libz.a and libpng16.a, but not position-independent, so that
#      they cannot go into a shared library) from the upstream tarballs of
#      this release's Debian source packages, and Tcl 9.0 as a static
#      library with its zipfs (tcl9.0/), from the tcl9.0 source package of
#      sid; all checked against the signed source index (install-deps.sh
#      orig), as scripts/windows.sh gets its sources;
#   2. builds the static library libtcl9vornel0.1.a with CMake
#      (VORNEL_STATIC, VORNEL_STATIC_DEPS: libqrencode, libpng and zlib
#      inside, their names local) into build-single/vornel;
#   3. links examples/embed.c (a tclsh whose AppInit registers vornel with
#      Tcl_StaticLibrary) with it, libtcl9.0.a and libz.a;
#   4. attaches a zip (zipfs mkimg) with tickets.tcl as main.tcl and Tcl's
#      script library (from the static tclsh's own zip) as tcl_library.
# VORNEL_JOBS sets the number of parallel compiles (default: every core).
# Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
top=$PWD
prefix=${VORNEL_STATIC_PREFIX:-/opt/vornel/static}
case $prefix in
    /?*) ;;
    *) echo "VORNEL_STATIC_PREFIX must be an absolute folder other than /" >&2; exit 2 ;;
esac
out=$top/build-single
jobs=${VORNEL_JOBS:-$(nproc)}
# What the prefix holds and how it was built; a prefix of another recipe
# is built again.
recipe="vornel static prefix 2: zlib libpng qrencode (-fPIC) tcl9.0 (--disable-shared)"
deps=$prefix/deps

. scripts/steps.sh

prefix_ready() {
    [ "$(cat "$prefix/recipe" 2>/dev/null)" = "$recipe" ] || return 1
    for f in deps/lib/libz.a deps/lib/libpng16.a deps/lib/libqrencode.a deps/include/qrencode.h \
            tcl9.0/lib/libtcl9.0.a tcl9.0/lib/tclConfig.sh tcl9.0/bin/tclsh9.0; do
        [ -f "$prefix/$f" ] || return 1
    done
}

build_prefix() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-static.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
    log=$work/build.log
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    sh scripts/install-deps.sh orig "$codename" "$work/src" zlib libpng1.6 qrencode >/dev/null
    sh scripts/install-deps.sh orig sid "$work/src" tcl9.0 >/dev/null
    for tarball in "$work"/src/*; do
        tar -xf "$tarball" -C "$work"
    done
    rm -rf "$prefix"
    mkdir -p "$prefix"
    echo "building static zlib, libpng, libqrencode and Tcl 9.0 into $prefix" >&2
    # The libraries only, position-independent so that they can go into a
    # shared library as well as into a program; libqrencode thread-safe.
    (cd "$work"/zlib-*/ \
        && logged "$log" env CFLAGS="-O2 -fPIC" ./configure --static --prefix="$deps" \
        && logged "$log" make -j "$jobs" libz.a && logged "$log" make install)
    (cd "$work"/libpng-*/ \
        && logged "$log" ./configure --prefix="$deps" --enable-static --disable-shared \
            --with-pic CPPFLAGS="-I$deps/include" LDFLAGS="-L$deps/lib" \
        && logged "$log" make -j "$jobs" && logged "$log" make install)
    (cd "$work"/qrencode-*/ \
        && logged "$log" ./configure --prefix="$deps" CFLAGS="-O2 -fPIC" \
            --enable-static --disable-shared --without-tools --without-tests \
        && logged "$log" make -j "$jobs" && logged "$log" make install)
    (cd "$work"/tcl9.0*/unix \
        && logged "$log" ./configure --prefix="$prefix/tcl9.0" --disable-shared \
        && logged "$log" make -j "$jobs" \
        && logged "$log" make install)
    echo "$recipe" >"$prefix/recipe"
    rm -rf "$work"
    trap - EXIT INT TERM
}

if ! prefix_ready; then
    if ! mkdir -p "$prefix" 2>/dev/null || [ ! -w "$prefix" ]; then
        echo "cannot write $prefix: run this script as root once, or set VORNEL_STATIC_PREFIX" >&2
        exit 1
    fi
    started=$(date +%s)
    build_prefix
    prefix_ready || { echo "the build left $prefix incomplete" >&2; exit 1; }
    echo "== static zlib, libpng, libqrencode and Tcl 9.0 built into $prefix ($(since "$started") s)" >&2
fi
if [ "${1:-}" = prefix ]; then
    echo "$prefix"
    exit 0
fi

tcl=$prefix/tcl9.0
version=$(sed -n 's/^project(vornel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$out"
cmake -S . -B "$out/vornel" -DTCL_TCLSH="$tcl/bin/tclsh9.0" -DCMAKE_BUILD_TYPE=Release \
    -DVORNEL_STATIC=ON -DVORNEL_STATIC_DEPS=ON -DCMAKE_PREFIX_PATH="$deps" \
    -DBUILD_TESTING=OFF >"$out/vornel.log" 2>&1 \
    || { cat "$out/vornel.log" >&2; exit 1; }
cmake --build "$out/vornel" -j "$jobs" >>"$out/vornel.log" 2>&1 \
    || { tail -40 "$out/vornel.log" >&2; exit 1; }
archive=$out/vornel/vornel$version/libtcl9vornel$version.a

# The program: Tcl's own libraries (tclConfig.sh's TCL_LIBS) with its
# -lz taken from the static zlib; the C++ runtime stays shared.
tcl_libs=$(. "$tcl/lib/tclConfig.sh" && echo "$TCL_LIBS" | sed "s|-lz\\b|$deps/lib/libz.a|")
gcc -O2 -Wall -Wextra -I"$tcl/include" "-DVORNEL_VERSION=\"$version\"" \
    -c -o "$out/embed.o" examples/embed.c
# shellcheck disable=SC2086
g++ -o "$out/vornel-tickets.bin" "$out/embed.o" "$archive" "$tcl/lib/libtcl9.0.a" $tcl_libs
strip "$out/vornel-tickets.bin"

# The zip: the application's script as main.tcl, and Tcl's script library.
rm -rf "$out/app"
mkdir -p "$out/app"
cp examples/tickets.tcl "$out/app/main.tcl"
rm -f "$out/vornel-tickets"
# The static tclsh holds its script library in its own zip.
"$tcl/bin/tclsh9.0" <<EOF
file copy -- [info library] [list $out/app/tcl_library]
zipfs mkimg [list $out/vornel-tickets] [list $out/app] [list $out/app] {} [list $out/vornel-tickets.bin]
EOF
chmod 755 "$out/vornel-tickets"
rm -f "$out/vornel-tickets.bin"
echo "== $out/vornel-tickets: $(wc -c <"$out/vornel-tickets") bytes"
