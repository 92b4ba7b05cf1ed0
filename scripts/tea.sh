#!/bin/sh
# tea.sh -- Tcl's own ways to build and ship vornel, tested:
#   1. configure, regenerated from configure.ac with autoconf, is the
#      committed one;
#   2. the TEA build of a clean copy of the tracked tree (out of the tree for
#      Tcl 9.0, in it for Tcl 8.6): configure --with-tcl, make, make test
#      with the package, render and encode test files, make install
#      DESTDIR=..., and a fresh tclsh that finds the staged package; the
#      library exports only the entry points;
#   3. the static libraries (configure --disable-shared for both Tcls, CMake
#      VORNEL_STATIC for 8.6): their only global names are the entry points;
#      examples/embed.c linked with each TEA archive and the shared libtcl
#      registers the package with Tcl_StaticLibrary (8.6: Tcl_StaticPackage),
#      renders a symbol that ZXingReader reads back, and gives a safe
#      interpreter its commands;
#   4. the loadable library with VORNEL_STATIC_DEPS (CMake, Tcl 8.6): ldd
#      names none of libqrencode, libpng or libz, and it loads;
#   5. the single file (scripts/single-file.sh): the only global names of
#      its static library (libqrencode, libpng and zlib inside) are the
#      entry points; ldd names none of libtcl, libqrencode, libpng or
#      libz; run in a minimal Debian root (debootstrap
#      --variant=minbase, made once into VORNEL_MINBASE_ROOT, default
#      /opt/vornel/minbase) where none of them is installed, when this runs
#      as root and debootstrap can make the root, else in place; its tickets
#      read back with ZXingReader;
#   6. a CMake build with pkg-config out of reach, which finds libqrencode by
#      its header and library, loaded and rendering.
# What is built once (the static prefix of single-file.sh, the minbase root,
# the CMake builds in build-tea/) is reused; the TEA builds start from a
# clean copy every time. Prints the time of each step; exits non-zero when
# anything fails. VORNEL_JOBS sets the number of parallel compiles.
set -eu
cd "$(dirname "$0")/.."
top=$PWD
started=$(date +%s)
for tool in autoconf gcc g++ cmake make nm objcopy ZXingReader git; do
    command -v "$tool" >/dev/null \
        || { echo "tea.sh: no $tool: run sh scripts/install-deps.sh test first" >&2; exit 1; }
done
tclsh8=$(command -v tclsh8.6 || command -v tclsh)
tclsh9=$(sh scripts/install-deps.sh tclsh9)
tcl9=$(dirname "$(dirname "$tclsh9")")
jobs=${VORNEL_JOBS:-$(nproc)}
out=$top/build-tea
minbase=${VORNEL_MINBASE_ROOT:-/opt/vornel/minbase}
case $minbase in
    /?*) ;;
    *) echo "VORNEL_MINBASE_ROOT must be an absolute folder other than /" >&2; exit 2 ;;
esac
version=$(sed -n 's/^project(vornel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
suite_files="package.test render.test encode.test"
entry_points=$(sed -n 's/^[[:space:]]*\(Vornel_[A-Za-z]*\);.*/\1/p' cmake/exports.map | sort)
entry_names=$(echo $entry_points)

. scripts/steps.sh

fail() {
    echo "tea.sh: $*" >&2
    exit 1
}

# check_globals file -- the global names that file defines are exactly the
# entry points; the dynamic ones for a shared library.
check_globals() {
    case $1 in
        *.a) found=$(nm -g --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort) ;;
        *) found=$(nm -D --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort) ;;
    esac
    [ "$found" = "$entry_points" ] || fail "$1 defines the globals $(echo "$found" | tr '\n' ' '), not $entry_names"
}

# readback png text -- ZXingReader reads text from png.
readback() {
    got=$(ZXingReader "$1" | sed -n 's/^Text: *"\(.*\)"$/\1/p')
    [ "$got" = "$2" ] || fail "$1 reads back as '$got', not '$2'"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-tea.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$out"

# A clean copy of the tracked files as they are in the working tree.
step=$(date +%s)
copy=$work/vornel-$version
mkdir -p "$copy"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
(cd "$copy" && autoconf -o "$work/configure.new" configure.ac && rm -rf autom4te.cache)
cmp -s "$work/configure.new" "$copy/configure" \
    || fail "configure differs from what autoconf makes of configure.ac: run autoconf and commit it"
echo "== configure is autoconf's output of configure.ac ($(autoconf --version | sed -n '1s/.* //p'); $(since "$step") s)"

# tea tcl builddir configure-option ... -- configure and make in builddir
# (relative to the copy: . builds in the tree).
tea() {
    tea_dir=$copy/$2
    tea_tcl=$1
    shift 2
    mkdir -p "$tea_dir"
    (cd "$tea_dir" && logged build.log "$copy/configure" --with-tcl="$tea_tcl" "$@" \
        && logged build.log make -j "$jobs")
}

# The shared builds: make test, make install, a fresh tclsh.
for version_tcl in 9.0 8.6; do
    step=$(date +%s)
    case $version_tcl in
        9.0) tcl=$tcl9/lib dir=build-tcl9 tclsh=$tclsh9 lib=libtcl9vornel$version.so
             prefix=/usr/local libdir=/usr/local/lib ;;
        # The default prefix is that Tcl's (/usr), whose lib folder Debian's
        # Tcl searches.
        8.6) tcl=/usr/lib/tcl8.6 dir=. tclsh=$tclsh8 lib=libvornel$version.so
             prefix="" libdir=/usr/lib ;;
    esac
    if [ -n "$prefix" ]; then
        tea "$tcl" "$dir" --prefix="$prefix"
    else
        tea "$tcl" "$dir"
    fi
    build=$copy/$dir
    check_globals "$build/vornel$version/$lib"
    mkdir -p "$work/tmp-$version_tcl"
    if ! (cd "$build" && make test \
            TESTFLAGS="-file '$suite_files' -tmpdir $work/tmp-$version_tcl") \
            >"$work/test-$version_tcl.log" 2>&1; then
        cat "$work/test-$version_tcl.log"
        fail "make test failed for Tcl $version_tcl"
    fi
    totals=$(sed -n 's/^all.tcl:[[:space:]]*//p' "$work/test-$version_tcl.log")
    stage=$work/stage-$version_tcl
    (cd "$build" && logged "$work/install-$version_tcl.log" make install DESTDIR="$stage")
    files=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
    want=$(printf '%s\n' ".${prefix:-/usr}/share/man/mann/vornel.n" \
        ".$libdir/vornel$version/$lib" ".$libdir/vornel$version/pkgIndex.tcl" | sort | tr '\n' ' ')
    [ "$files" = "$want" ] || fail "make install staged $files, not $want"
    cat >"$work/fresh.tcl" <<'EOF'
puts "[package require vornel] [string range [qrencode::render HELLO] 1 3]"
puts [lindex [package ifneeded vornel [package require vornel]] 1]
EOF
    found=$(env -u LD_PRELOAD TCLLIBPATH="$stage$libdir" "$tclsh" "$work/fresh.tcl")
    want="$version PNG
$stage$libdir/vornel$version/$lib"
    [ "$found" = "$want" ] || fail "a fresh tclsh $version_tcl found: $found"
    echo "== TEA build for Tcl $version_tcl ($dir): make test $totals; installed, found ($(since "$step") s)"
done

# The static libraries, and a program that links each TEA archive in.
cat >"$work/embedded.tcl" <<'EOF'
set version [package require vornel]
qrencode::setfiletype png
qrencode::encode [lindex $argv 0] [lindex $argv 1]
interp create -safe safe
safe invokehidden load {} Vornel
puts "$version [lsort [safe eval {info commands ::qrencode::*}]] [info loaded]"
EOF
for version_tcl in 8.6 9.0; do
    step=$(date +%s)
    case $version_tcl in
        8.6) tcl=/usr/lib/tcl8.6 lib=libvornel$version.a ;;
        9.0) tcl=$tcl9/lib lib=libtcl9vornel$version.a ;;
    esac
    dir=static-$version_tcl
    tea "$tcl" "$dir" --disable-shared --prefix=/usr/local
    archive=$copy/$dir/vornel$version/$lib
    check_globals "$archive"
    stage=$work/stage-static-$version_tcl
    (cd "$copy/$dir" && logged "$work/install-static.log" make install DESTDIR="$stage")
    [ -f "$stage/usr/local/lib/$lib" ] || fail "make install did not stage $lib"
    # What the README says an application links: libtcl, libstdc++,
    # libqrencode, libpng, zlib.
    tcl_spec=$(. "$tcl/tclConfig.sh" && eval echo "$TCL_INCLUDE_SPEC")
    tcl_lib=$(. "$tcl/tclConfig.sh" && eval echo "$TCL_LIB_SPEC")
    tcl_libdir=$(. "$tcl/tclConfig.sh" && echo "$TCL_EXEC_PREFIX/lib")
    # shellcheck disable=SC2086
    gcc -Wall -Wextra $tcl_spec -o "$work/embed-$version_tcl" examples/embed.c \
        "$stage/usr/local/lib/$lib" $tcl_lib -Wl,-rpath,"$tcl_libdir" \
        -lqrencode -lpng -lz -lstdc++ -lm
    text="embedded in Tcl $version_tcl"
    found=$(env -u LD_PRELOAD "$work/embed-$version_tcl" "$work/embedded.tcl" "$text" \
        "$work/embedded-$version_tcl.png")
    want="$version ::qrencode::batch ::qrencode::matrix ::qrencode::payload ::qrencode::render ::qrencode::settings {{} Vornel}"
    [ "$found" = "$want" ] || fail "the program with the static library for Tcl $version_tcl said: $found"
    readback "$work/embedded-$version_tcl.png" "$text"
    echo "== static library for Tcl $version_tcl: only $entry_names global; linked into a program, read back ($(since "$step") s)"
done
step=$(date +%s)
logged "$out/cmake-static.log" cmake -S . -B "$out/cmake-static" -DTCL_TCLSH="$tclsh8" \
    -DVORNEL_STATIC=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
logged "$out/cmake-static.log" cmake --build "$out/cmake-static" -j "$jobs"
check_globals "$out/cmake-static/vornel$version/libvornel$version.a"
echo "== CMake VORNEL_STATIC for Tcl 8.6: only $entry_names global ($(since "$step") s)"

# The loadable library with VORNEL_STATIC_DEPS, from the static prefix
# that single-file.sh builds.
step=$(date +%s)
static_prefix=$(sh scripts/single-file.sh prefix 2>"$out/static-prefix.log") \
    || { cat "$out/static-prefix.log" >&2; fail "the static prefix could not be built"; }
logged "$out/static-deps.log" cmake -S . -B "$out/static-deps" -DTCL_TCLSH="$tclsh8" \
    -DVORNEL_STATIC_DEPS=ON -DCMAKE_PREFIX_PATH="$static_prefix/deps" -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
logged "$out/static-deps.log" cmake --build "$out/static-deps" -j "$jobs"
module=$out/static-deps/vornel$version/libvornel$version.so
check_globals "$module"
linked=$(ldd "$module" | awk '{ print $1 }' | tr '\n' ' ')
case " $linked" in
    *" libqrencode"*|*" libpng"*|*" libz."*) fail "$module links $linked" ;;
esac
found=$(echo 'puts "[package require vornel] [string range [qrencode::render HELLO] 1 3]"' \
    | env -u LD_PRELOAD TCLLIBPATH="$out/static-deps/vornel$version" "$tclsh8")
[ "$found" = "$version PNG" ] || fail "the build with VORNEL_STATIC_DEPS: $found"
echo "== CMake VORNEL_STATIC_DEPS for Tcl 8.6: links only $linked; loads ($(since "$step") s)"

# The single file.
step=$(date +%s)
sh scripts/single-file.sh >"$work/single.log" 2>&1 || { cat "$work/single.log"; fail "single-file.sh failed"; }
single=$top/build-single/vornel-tickets
# Its static library holds libqrencode, libpng and zlib too, their names
# local as well.
check_globals "$top/build-single/vornel/vornel$version/libtcl9vornel$version.a"
linked=$(ldd "$single" | awk '{ print $1 }' | tr '\n' ' ')
case " $linked" in
    *" libtcl"*|*" libqrencode"*|*" libpng"*|*" libz."*) fail "$single links $linked" ;;
esac
size=$(wc -c <"$single")
echo "== single file built: $size bytes, linking only $linked($(since "$step") s); its static library: only $entry_names global"

# minbase_root -- makes the minimal root once (in a mount namespace of its
# own, as debootstrap mounts /proc and /sys in it while it works); returns
# non-zero when it cannot be made.
minbase_recipe="vornel minbase root 1: bookworm --variant=minbase"
minbase_root() {
    [ "$(cat "$minbase/.vornel-recipe" 2>/dev/null)" = "$minbase_recipe" ] && return 0
    command -v debootstrap >/dev/null || return 1
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
        | awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')
    mirror=${mirror:-http://deb.debian.org/debian/}
    rm -rf --one-file-system "$minbase"
    mkdir -p "$(dirname "$minbase")"
    if ! unshare --mount --pid --fork --kill-child --propagation private \
            debootstrap --variant=minbase bookworm "$minbase" "$mirror" \
            >"$out/debootstrap.log" 2>&1; then
        tail -20 "$out/debootstrap.log" >&2
        rm -rf --one-file-system "$minbase"
        return 1
    fi
    echo "$minbase_recipe" >"$minbase/.vornel-recipe"
}

step=$(date +%s)
printf 'first ticket\nhttps://tickets.example.org/check/000002\nZweites Ticket \303\274\n' \
    >"$work/lines.txt"
where=""
if [ "$(id -u)" -eq 0 ] && minbase_root; then
    for name in libtcl libqrencode libpng tclsh; do
        if find "$minbase/usr" -name "$name*" | grep -q .; then
            fail "the minbase root $minbase holds $name"
        fi
    done
    run=$minbase/tmp/vornel-tea.$$
    rm -rf "$run"
    mkdir -p "$run"
    cp "$single" "$work/lines.txt" "$run/"
    chroot "$minbase" env -i PATH=/usr/bin:/bin "/tmp/${run##*/}/vornel-tickets" \
        "/tmp/${run##*/}/lines.txt" "/tmp/${run##*/}/tickets" >"$work/tickets.log" 2>&1 \
        || { cat "$work/tickets.log"; rm -rf "$run"; fail "vornel-tickets failed in $minbase"; }
    mv "$run/tickets" "$work/tickets"
    rm -rf "$run"
    where="in the minbase root $minbase"
else
    env -u LD_PRELOAD "$single" "$work/lines.txt" "$work/tickets" >"$work/tickets.log" 2>&1 \
        || { cat "$work/tickets.log"; fail "vornel-tickets failed"; }
    where="in place (no minbase root: not root, or debootstrap failed)"
fi
n=0
while IFS= read -r line; do
    n=$((n + 1))
    readback "$work/tickets/ticket-000$n.png" "$line"
done <"$work/lines.txt"
[ "$(find "$work/tickets" -type f | wc -l)" -eq "$n" ] || fail "vornel-tickets wrote $(ls "$work/tickets")"
echo "== single file run $where: $n tickets read back ($(since "$step") s)"

# CMake with pkg-config out of reach.
step=$(date +%s)
rm -f "$out/no-pkg-config.log"
logged "$out/no-pkg-config.log" cmake -S . -B "$out/no-pkg-config" -DTCL_TCLSH="$tclsh8" \
    -DPKG_CONFIG_EXECUTABLE=/nonexistent -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
grep -q "^-- libqrencode: .*/libqrencode.so, headers " "$out/no-pkg-config.log" \
    || fail "the CMake build without pkg-config did not find libqrencode by its files"
logged "$out/no-pkg-config.log" cmake --build "$out/no-pkg-config" -j "$jobs"
found=$(echo 'puts "[package require vornel] [string range [qrencode::render HELLO] 1 3]"' \
    | env -u LD_PRELOAD TCLLIBPATH="$out/no-pkg-config/vornel$version" "$tclsh8")
[ "$found" = "$version PNG" ] || fail "the build without pkg-config: $found"
echo "== CMake build without pkg-config: libqrencode by find_library, loads ($(since "$step") s)"

rm -rf "$work"
trap - EXIT INT TERM
echo "== tea.sh done ($(since "$started") s)"
