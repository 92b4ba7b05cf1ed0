#!/bin/sh
# windows.sh -- builds vornel for Windows x64 on this Debian machine and
# tests it under Wine:
#   1. installs what is missing: mingw-w64's cross compilers, Wine, zip,
#      the Linux build set and the readers (install-deps.sh windows), and
#      Tcl 9.0 for Linux (install-deps.sh tclsh9);
#   2. builds zlib, libpng and libqrencode (static libraries) and Tcl 8.6
#      and 9.0 for Windows, once, from the upstream tarballs of Debian's
#      source packages (this release's; tcl9.0 from sid), checked against
#      the signed source index, into a prefix that later runs reuse
#      (VORNEL_MINGW_PREFIX, default /opt/vornel/mingw);
#   3. builds vornel01.dll (Tcl 8.6) and tcl9vornel01.dll (Tcl 9.0) with
#      the project's CMake and cmake/mingw-w64-x86_64.cmake into
#      build-windows/, checks that each imports only system DLLs and
#      exports only the entry points of cmake/exports.map, and zips each
#      with the package index as the folder vornel0.1/
#      (build-windows/vornel0.1-tclV-windows-x64.zip);
#   4. under Wine (a fresh Wine prefix in build-windows/wine, headless,
#      removed at the end):
#      loads each zip's package from the lib folder of a copy of its Tcl,
#      as a user unzips it; unzips both into one folder and runs
#      tests/windows.test from there in Windows' tclsh 8.6 and 9.0; then
#      runs it in builds for Linux's Tcl 8.6 and 9.0;
#   5. compares the files both wrote and reads their symbols back
#      (tests/windows/readback.test).
# Prints the time of each step; exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
top=$PWD
started=$(date +%s)
sh scripts/install-deps.sh windows
tclsh8=$(command -v tclsh)
tclsh9=$(sh scripts/install-deps.sh tclsh9)
jobs=$(nproc)
prefix=${VORNEL_MINGW_PREFIX:-/opt/vornel/mingw}
case $prefix in
    /?*) ;;
    *) echo "VORNEL_MINGW_PREFIX must be an absolute folder other than /" >&2; exit 2 ;;
esac
toolchain=$top/cmake/mingw-w64-x86_64.cmake
out=$top/build-windows
wine=/usr/lib/wine/wine64
host=x86_64-w64-mingw32
# What the prefix holds and how it was built; a prefix of another recipe
# is built again.
recipe="vornel mingw prefix 1: zlib libpng qrencode tcl8.6 tcl9.0"

. scripts/steps.sh

prefix_ready() {
    [ "$(cat "$prefix/recipe" 2>/dev/null)" = "$recipe" ] || return 1
    for f in deps/lib/libz.a deps/lib/libpng16.a deps/lib/libqrencode.a \
            tcl8.6/bin/tclsh86.exe tcl8.6/lib/libtclstub86.a \
            tcl9.0/bin/tclsh90.exe tcl9.0/lib/libtclstub.a tcl9.0/include/tcl.h; do
        [ -f "$prefix/$f" ] || return 1
    done
}

# build_prefix -- fetches and checks the sources, builds the libraries into
# prefix/deps and each Tcl into prefix/tclV. Tcl's Windows builds use the
# zlib1.dll (and Tcl 9 the libtommath.dll) that their sources hold and
# install them beside tclsh; vornel links the static zlib of deps by path,
# never Tcl's.
build_prefix() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-mingw.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
    log=$work/build.log
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    # The libraries of this release, as the Linux build links them, so that
    # both builds write the same bytes.
    sh scripts/install-deps.sh orig "$codename" "$work/src" tcl8.6 zlib libpng1.6 qrencode >/dev/null
    sh scripts/install-deps.sh orig sid "$work/src" tcl9.0 >/dev/null
    for tarball in "$work"/src/*; do
        tar -xf "$tarball" -C "$work"
    done
    rm -rf "$prefix"
    mkdir -p "$prefix/deps/include" "$prefix/deps/lib"
    deps=$prefix/deps
    echo "building the Windows libraries and Tcls into $prefix" >&2

    # zlib's configure refuses mingw; its CMake target zlibstatic serves.
    zlib=$(echo "$work"/zlib-*/)
    logged "$log" cmake -S "$zlib" -B "$work/zlib-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release
    logged "$log" cmake --build "$work/zlib-build" -j "$jobs" --target zlibstatic
    cp "$zlib/zlib.h" "$work/zlib-build/zconf.h" "$deps/include/"
    cp "$work/zlib-build/libzlibstatic.a" "$deps/lib/libz.a"

    logged "$log" cmake -S "$(echo "$work"/libpng-*/)" -B "$work/png-build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORNEL_MINGW_ROOT="$deps" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
        -DZLIB_LIBRARY="$deps/lib/libz.a" -DZLIB_INCLUDE_DIR="$deps/include"
    logged "$log" cmake --build "$work/png-build" -j "$jobs"
    logged "$log" cmake --install "$work/png-build"

    # The library only, thread-safe: its lock is winpthread's, linked
    # statically into the DLL like the rest.
    (cd "$work"/qrencode-*/ \
        && logged "$log" ./configure --host=$host CC=$host-gcc-posix --prefix="$deps" \
            --enable-static --disable-shared --without-tools --without-tests \
        && logged "$log" make -j "$jobs" && logged "$log" make install)

    # Tcl 8.6 installs its headers with the binaries, Tcl 9 on their own.
    for version in 8.6 9.0; do
        (cd "$work"/tcl$version*/win \
            && logged "$log" ./configure --host=$host --prefix="$prefix/tcl$version" \
                --enable-64bit --enable-threads \
            && logged "$log" make -j "$jobs" binaries \
            && logged "$log" make install-binaries install-libraries \
            && if grep -q '^install-headers:' Makefile; then
                logged "$log" make install-headers
            fi)
    done
    echo "$recipe" >"$prefix/recipe"
    rm -rf "$work"
    trap - EXIT INT TERM
}

if ! prefix_ready; then
    if ! mkdir -p "$prefix" 2>/dev/null || [ ! -w "$prefix" ]; then
        echo "cannot write $prefix: run this script as root once, or set VORNEL_MINGW_PREFIX" >&2
        exit 1
    fi
    step=$(date +%s)
    build_prefix
    echo "== Windows libraries and Tcl 8.6, 9.0 built into $prefix ($(since "$step") s)"
fi

# dll_name version -- the file name of the DLL for Tcl version.
dll_name() {
    case $1 in
        8.*) echo vornel01.dll ;;
        *) echo tcl9vornel01.dll ;;
    esac
}

# The entry points that a library of the package may export, from the
# linker's export list.
entry_points=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_]*\);.*/\1/p' cmake/exports.map)

# check_dll dll -- the DLL imports only Windows' own DLLs and exports
# Vornel_Init and no more than the package's entry points.
check_dll() {
    imports=$($host-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
    exports=$($host-objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
        | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
    imports=$(echo $imports)
    exports=$(echo $exports)
    for name in $imports; do
        case $name in
            KERNEL32.dll|msvcrt.dll) ;;
            *) echo "$1 imports $name (all: $imports)" >&2; exit 1 ;;
        esac
    done
    for name in $exports; do
        if ! echo "$entry_points" | grep -qx "$name"; then
            echo "$1 exports $name (all: $exports)" >&2
            exit 1
        fi
    done
    case " $exports " in
        *" Vornel_Init "*) ;;
        *) echo "$1 does not export Vornel_Init (all: $exports)" >&2; exit 1 ;;
    esac
    echo "   $(basename "$1"): imports $imports; exports $exports"
}

step=$(date +%s)
mkdir -p "$out"
rm -rf "$out/lib" "$out/stage" "$out"/*.zip
for version in 8.6 9.0; do
    case $version in
        8.6) stub=$prefix/tcl8.6/lib/libtclstub86.a ;;
        9.0) stub=$prefix/tcl9.0/lib/libtclstub.a ;;
    esac
    build=$out/tcl$version
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORNEL_MINGW_ROOT="$prefix/deps" \
        -DTCL_INCLUDE_DIR="$prefix/tcl$version/include" -DTCL_STUB_LIBRARY="$stub" \
        -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$jobs" --target vornel >/dev/null
    check_dll "$build/vornel0.1/$(dll_name $version)"
    # The package folder as it is installed, stripped, zipped.
    cmake --install "$build" --prefix "$out/stage/tcl$version" --strip >/dev/null
    zip="$out/vornel0.1-tcl$version-windows-x64.zip"
    (cd "$out/stage/tcl$version/lib" && zip -q -X -r "$zip" vornel0.1)
    unzip -q -o "$zip" -d "$out/lib"
done
echo "== Windows DLLs built and zipped ($(since "$step") s): $(cd "$out" && ls -- *.zip | tr '\n' ' ')"

# suite title log command ... -- runs a tcltest run, showing its totals, or
# its whole output when it failed.
suite() {
    title=$1 log=$2
    shift 2
    step=$(date +%s)
    if "$@" >"$log" 2>&1; then
        totals=$(tr -d '\r' <"$log" | sed -n 's/^all.tcl:[[:space:]]*//p')
        echo "== $title: $totals ($(since "$step") s)"
    else
        tr -d '\r' <"$log"
        echo "== $title failed" >&2
        exit 1
    fi
}

rm -rf "$out/outputs" "$out/tmp" "$out/user"
mkdir -p "$out/outputs" "$out/tmp"

# Wine, headless: no X server is needed, and none is asked for.
unset DISPLAY
# Wine stores a Windows file name on the Linux disk in the locale's
# character set, and Linux's Tcl hands names over in it too: with no
# locale (C, as in a fresh root or a cron job) every name beyond ASCII
# fails. The tests and the comparison expect UTF-8 names on disk, as
# Windows' own UTF-16 names come out under a UTF-8 locale; C.UTF-8 is
# always there.
export LC_ALL=C.UTF-8
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
# The prefix (some 700 MB) goes once the tests are done, also when they
# fail: every run makes its own.
end_wine() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
rm -rf "$WINEPREFIX"
trap end_wine EXIT INT TERM
step=$(date +%s)
# wineboot leaves processes that go on setting the prefix up: the tests
# start once they are done.
"$wine" wineboot -i >"$out/tmp/wineboot.log" 2>&1
/usr/lib/wine/wineserver -w
echo "== Wine prefix made ($(since "$step") s)"
# As a user installs it: each zip unzipped into the lib folder of a copy
# of its Tcl, where a plain tclsh finds it.
step=$(date +%s)
cat >"$out/tmp/user.tcl" <<'EOF'
puts "[package require vornel] [string range [qrencode::render HELLO] 1 3]"
EOF
mkdir -p "$out/user"
for version in 8.6 9.0; do
    cp -R "$prefix/tcl$version" "$out/user/tcl$version"
    unzip -q "$out/vornel0.1-tcl$version-windows-x64.zip" -d "$out/user/tcl$version/lib"
    found=$("$wine" "$out/user/tcl$version/bin/tclsh$(echo $version | tr -d .).exe" \
        "Z:$out/tmp/user.tcl" | tr -d '\r')
    if [ "$found" != "0.1 PNG" ]; then
        echo "Tcl $version did not load the package from its lib folder: $found" >&2
        exit 1
    fi
done
echo "== both zips unzipped into their Tcl's lib folder load there ($(since "$step") s)"
for version in 8.6 9.0; do
    mkdir -p "$out/tmp/windows-$version"
    # Windows names: Wine puts the root folder at Z:. tclsh runs a script
    # file (one piped to it is not run).
    suite "windows.test in Windows' tclsh $version under Wine" "$out/tmp/windows-$version.log" \
        env TCLLIBPATH="{Z:$out/lib}" VORNEL_LIBRARY="Z:$out/lib/vornel0.1/$(dll_name $version)" \
            VORNEL_OUTPUTS="Z:$out/outputs/windows-$version" \
        "$wine" "$prefix/tcl$version/bin/tclsh$(echo $version | tr -d .).exe" \
            "Z:$top/tests/all.tcl" -file windows.test -tmpdir "Z:$out/tmp/windows-$version"
done
end_wine
trap - EXIT INT TERM

for version in 8.6 9.0; do
    case $version in
        8.6) tclsh=$tclsh8 lib=libvornel0.1.so ;;
        9.0) tclsh=$tclsh9 lib=libtcl9vornel0.1.so ;;
    esac
    build=$out/linux-$version
    cmake -S . -B "$build" -DTCL_TCLSH="$tclsh" -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$jobs" --target vornel >/dev/null
    mkdir -p "$out/tmp/linux-$version"
    suite "windows.test in Linux's tclsh $version" "$out/tmp/linux-$version.log" \
        env TCLLIBPATH="$build/vornel0.1" VORNEL_LIBRARY="$build/vornel0.1/$lib" \
            VORNEL_OUTPUTS="$out/outputs/linux-$version" \
        "$tclsh" tests/all.tcl -file windows.test -tmpdir "$out/tmp/linux-$version"
done

mkdir -p "$out/tmp/readback"
suite "Windows' files against Linux's, read back" "$out/tmp/readback.log" \
    env VORNEL_OUTPUTS="$out/outputs" \
    "$tclsh8" tests/all.tcl -testdir "$top/tests/windows" -file readback.test \
        -tmpdir "$out/tmp/readback"
echo "== windows.sh done ($(since "$started") s)"
