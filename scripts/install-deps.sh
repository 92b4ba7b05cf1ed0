#!/bin/sh
# install-deps.sh -- installs what vornel needs on Debian, as root.
#
#   sh scripts/install-deps.sh build    compilers, CMake, Tcl 8.6, libqrencode,
#                                       libpng: what the package build needs
#   sh scripts/install-deps.sh test     the above, the tools the test suite reads
#                                       outputs back with, and Tcl and Tk 9.0
#   sh scripts/install-deps.sh deb      the above build set and Debian's
#                                       packaging tools
#   sh scripts/install-deps.sh tclsh9   only Tcl and Tk 9.0; prints the tclsh
#   sh scripts/install-deps.sh windows  the build set, the cross compilers for
#                                       Windows x64 (mingw-w64), Wine and the
#                                       readers that scripts/windows.sh uses
#   sh scripts/install-deps.sh orig SUITE DIR PACKAGE ...
#                                       fetches the upstream tarballs of
#                                       Debian source packages of SUITE into
#                                       DIR, checked; prints their paths
#
# Only missing packages are installed; when everything is there it returns at
# once without touching the network.
#
# Tcl 9.0 is not in Debian 12. It is built from the tcl9.0 source package of
# Debian's development suite (sid), and Tk 9.0 (for the Tk tests) from tk9.0:
# a private apt configuration reads that suite's signed source index, the
# upstream tarballs are fetched with the SHA-256 sums the index gives, and
# both are built into a prefix of their own (VORNEL_TCL9_PREFIX, default
# /opt/vornel/tcl9.0), which is reused when it holds a working tclsh9.0 and
# Tk. The system's Tcl 8.6 is never touched. The orig form reads a
# suite's source index the same way (scripts/windows.sh builds its Windows
# libraries from those tarballs).
set -eu

build="g++ cmake pkg-config make tcl tcl8.6 tcl8.6-dev libqrencode-dev libpng-dev"
test="$build zxing-cpp-tools tk8.6 librsvg2-bin ghostscript xvfb tmux
      chromium chromium-sandbox valgrind clang libclang-rt-14-dev binutils util-linux locales
      zbar-tools poppler-utils qpdf netpbm autoconf debootstrap"
deb="$build debhelper dpkg-dev"
# What building Tcl and Tk 9.0 takes.
# (zip packs the script library that Tk 9 builds into its shared library.)
tcl9_build="gcc make zip libx11-dev libxft-dev libxss-dev libxext-dev"
test="$test $tcl9_build"
# The Windows build (scripts/windows.sh): mingw-w64's compilers for x86-64
# (its -posix thread model has std::mutex), Wine to run the tests in, zip
# and unzip for the package's archives; with the build set (the Linux
# builds it compares with) and the readers of its outputs.
cross="g++-mingw-w64-x86-64 wine64 zip unzip"
windows="$build zxing-cpp-tools librsvg2-bin ghostscript poppler-utils netpbm $cross"
test="$test $cross"
tcl9_prefix=${VORNEL_TCL9_PREFIX:-/opt/vornel/tcl9.0}
case $tcl9_prefix in
    /?*) ;;
    *) echo "VORNEL_TCL9_PREFIX must be an absolute folder other than /" >&2; exit 2 ;;
esac
tcl9_tclsh=$tcl9_prefix/bin/tclsh9.0

case "${1:-build}" in
    build) wanted=$build; tcl9=no ;;
    test) wanted=$test; tcl9=yes ;;
    deb) wanted=$deb; tcl9=no ;;
    tclsh9) wanted=$tcl9_build; tcl9=yes ;;
    windows) wanted=$windows; tcl9=no ;;
    orig)
        [ $# -ge 4 ] || { echo "usage: $0 orig SUITE DIR PACKAGE ..." >&2; exit 2; }
        wanted=""; tcl9=no ;;
    *) echo "usage: $0 build|test|deb|tclsh9|windows|orig SUITE DIR PACKAGE ..." >&2; exit 2 ;;
esac

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing: $1" >&2
        echo "run this script as root (or install them) first" >&2
        exit 1
    fi
}

missing=""
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $pkg" ;;
    esac
done
if [ -n "$missing" ]; then
    need_root "packages$missing"
    echo "installing:$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >&2
    # apt's progress goes to standard error: the tclsh9 form prints a path.
    # shellcheck disable=SC2086
    apt-get install -y $missing >&2
fi

# tcl9_works -- whether the prefix holds a tclsh9.0 that runs, and Tk 9.0.
tcl9_works() {
    [ -x "$tcl9_tclsh" ] && echo 'puts [info patchlevel]' | "$tcl9_tclsh" >/dev/null 2>&1 \
        && [ -f "$tcl9_prefix/lib/libtcl9tk9.0.so" ]
}

# source_index work suite -- reads the signed source index of a suite of
# Debian's own archive, as this machine's apt sources name it, into
# work/apt through a private apt configuration; sets mirror.
source_index() {
    work=$1 suite=$2
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
        | awk -v c="$codename" '$2 == c && $3 == "main" { print $1; exit }')
    mirror=${mirror:-http://deb.debian.org/debian/}
    mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/parts"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
        >"$work/apt/sources.list"
    cat >"$work/apt/apt.conf" <<EOF
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt/parts";
Dir::State "$work/apt";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt";
APT::Sandbox::User "root";
EOF
    echo "reading the source index of Debian's $suite from $mirror" >&2
    APT_CONFIG=$work/apt/apt.conf apt-get update >&2
}

# fetch_orig work mirror package -- the upstream tarball of the newest
# version of a source package in the index read into work/apt, fetched
# into work and checked against the SHA-256 sum the index gives; prints its
# path. (The .orig tarball: Debian's own patches only adapt the layout.)
fetch_orig() {
    work=$1 mirror=$2 package=$3
    APT_CONFIG=$work/apt/apt.conf apt-cache showsrc --only-source "$package" >"$work/records"
    best=""
    for v in $(sed -n 's/^Version: //p' "$work/records"); do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then
            best=$v
        fi
    done
    if [ -z "$best" ]; then
        echo "the source index has no $package" >&2
        exit 1
    fi
    awk -v v="$best" '
        /^Package:/ { keep = 0 }
        /^Version: / { keep = ($2 == v) }
        keep && /^Directory: / { print "dir", $2 }
        keep && /^Checksums-Sha256:/ { sums = 1; next }
        keep && sums && /^ / { if ($3 ~ /\.orig\.tar\./) print "file", $1, $3; next }
        { sums = 0 }' "$work/records" >"$work/orig"
    dir=$(sed -n 's/^dir //p' "$work/orig" | head -1)
    # shellcheck disable=SC2046
    set -- $(sed -n 's/^file //p' "$work/orig" | head -1)
    if [ -z "$dir" ] || [ $# -ne 2 ]; then
        echo "no upstream tarball for $package $best in the source index" >&2
        exit 1
    fi
    echo "fetching $package $best: $2 (SHA-256 $1)" >&2
    APT_CONFIG=$work/apt/apt.conf /usr/lib/apt/apt-helper download-file \
        "${mirror%/}/$dir/$2" "$work/$2" "SHA256:$1" >&2
    echo "$1  $work/$2" | sha256sum -c - >&2
    echo "$work/$2"
}

# build_in dir log configure-option ... -- configure, make and make install
# in dir; shows the end of the log when a step fails.
build_in() {
    dir=$1 log=$2
    shift 2
    (
        cd "$dir"
        ./configure "$@" >"$log" 2>&1 && make -j "$(nproc)" >>"$log" 2>&1 \
            && make install >>"$log" 2>&1
    ) || { tail -30 "$log" >&2; exit 1; }
}

# build_tcl9 -- fetches the tcl9.0 and tk9.0 sources from sid, checks them,
# builds and installs both into the prefix (Tk's build reads Tcl's sources).
build_tcl9() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-tcl9.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
    source_index "$work" sid
    mkdir "$work/tcl" "$work/tk"
    tcl_tarball=$(fetch_orig "$work" "$mirror" tcl9.0)
    tk_tarball=$(fetch_orig "$work" "$mirror" tk9.0)
    tar -xf "$tcl_tarball" -C "$work/tcl"
    tar -xf "$tk_tarball" -C "$work/tk"
    tcl=$(find "$work/tcl" -mindepth 2 -maxdepth 2 -type d -name unix | head -1)
    tk=$(find "$work/tk" -mindepth 2 -maxdepth 2 -type d -name unix | head -1)
    echo "building Tcl and Tk 9.0 into $tcl9_prefix" >&2
    rm -rf "$tcl9_prefix"
    build_in "$tcl" "$work/tcl.log" --prefix="$tcl9_prefix"
    build_in "$tk" "$work/tk.log" --prefix="$tcl9_prefix" --with-tcl="$tcl"
    rm -rf "$work"
    trap - EXIT INT TERM
}

if [ "${1:-}" = orig ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-orig.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
    source_index "$work" "$2"
    dir=$3
    shift 3
    mkdir -p "$dir"
    for package in "$@"; do
        tarball=$(fetch_orig "$work" "$mirror" "$package")
        mv "$tarball" "$dir/"
        echo "$dir/${tarball##*/}"
    done
    rm -rf "$work"
    exit 0
fi

if [ "$tcl9" = yes ]; then
    if ! tcl9_works; then
        need_root "Tcl and Tk 9.0 in $tcl9_prefix"
        build_tcl9
        tcl9_works || { echo "$tcl9_tclsh does not run after the build" >&2; exit 1; }
    fi
    [ "${1:-}" = tclsh9 ] && echo "$tcl9_tclsh"
fi
exit 0
