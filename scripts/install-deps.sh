#!/bin/sh
# install-deps.sh -- installs what vornel needs on Debian, as root.
#
#   sh scripts/install-deps.sh build    compilers, CMake, Tcl 8.6, libqrencode,
#                                       libpng: what the package build needs
#   sh scripts/install-deps.sh test     the above, the tools the test suite reads
#                                       outputs back with, and a Tcl 9.0
#   sh scripts/install-deps.sh deb      the above build set and Debian's
#                                       packaging tools
#   sh scripts/install-deps.sh tclsh9   only the Tcl 9.0; prints its tclsh
#
# Only missing packages are installed; when everything is there it returns at
# once without touching the network.
#
# Tcl 9.0 is not in Debian 12. It is built from the tcl9.0 source package of
# Debian's development suite (sid): a private apt configuration reads that
# suite's signed source index, the upstream tarball is fetched with the
# SHA-256 sum the index gives, and Tcl is built into its own prefix
# (VORNEL_TCL9_PREFIX, default /opt/vornel/tcl9.0), which is reused when it
# holds a working tclsh9.0. The system's Tcl 8.6 is never touched.
set -eu

build="g++ cmake pkg-config make tcl tcl8.6 tcl8.6-dev libqrencode-dev libpng-dev"
test="$build zxing-cpp-tools tk8.6 librsvg2-bin ghostscript xvfb tmux
      chromium chromium-sandbox valgrind clang libclang-rt-14-dev binutils util-linux locales"
deb="$build debhelper dpkg-dev"
tcl9_prefix=${VORNEL_TCL9_PREFIX:-/opt/vornel/tcl9.0}
tcl9_tclsh=$tcl9_prefix/bin/tclsh9.0

case "${1:-build}" in
    build) wanted=$build; tcl9=no ;;
    test) wanted=$test; tcl9=yes ;;
    deb) wanted=$deb; tcl9=no ;;
    tclsh9) wanted="gcc make"; tcl9=yes ;;
    *) echo "usage: $0 build|test|deb|tclsh9" >&2; exit 2 ;;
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

# tcl9_works -- whether the prefix holds a tclsh9.0 that runs.
tcl9_works() {
    [ -x "$tcl9_tclsh" ] && echo 'puts [info patchlevel]' | "$tcl9_tclsh" >/dev/null 2>&1
}

# build_tcl9 -- fetches the tcl9.0 source from sid, checks it, builds and
# installs it into the prefix.
build_tcl9() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-tcl9.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
    # Debian's own archive, as this machine's apt sources name it.
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
        | awk -v c="$codename" '$2 == c && $3 == "main" { print $1; exit }')
    mirror=${mirror:-http://deb.debian.org/debian/}
    mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/parts"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main" \
        >"$work/apt/sources.list"
    cat >"$work/apt/apt.conf" <<EOF
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt/parts";
Dir::State "$work/apt";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt";
APT::Sandbox::User "root";
EOF
    echo "reading the source index of Debian's sid from $mirror" >&2
    APT_CONFIG=$work/apt/apt.conf apt-get update >&2
    APT_CONFIG=$work/apt/apt.conf apt-cache showsrc --only-source tcl9.0 >"$work/records"
    # The newest version's upstream tarball and its SHA-256 sum from the
    # index (the .orig tarball; Debian's own patches only adapt the layout).
    best=""
    for v in $(sed -n 's/^Version: //p' "$work/records"); do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then
            best=$v
        fi
    done
    if [ -z "$best" ]; then
        echo "sid's source index has no tcl9.0" >&2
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
    set -- $(sed -n 's/^file //p' "$work/orig" | head -1)
    if [ -z "$dir" ] || [ $# -ne 2 ]; then
        echo "no upstream tarball for tcl9.0 $best in sid's source index" >&2
        exit 1
    fi
    sum=$1
    tarball=$2
    echo "fetching tcl9.0 $best: $tarball (SHA-256 $sum)" >&2
    APT_CONFIG=$work/apt/apt.conf /usr/lib/apt/apt-helper download-file "${mirror%/}/$dir/$tarball" "$work/$tarball" "SHA256:$sum" >&2
    echo "$sum  $work/$tarball" | sha256sum -c - >&2
    tar -xf "$work/$tarball" -C "$work"
    src=$(find "$work" -mindepth 2 -maxdepth 2 -type d -name unix | head -1)
    echo "building Tcl $best into $tcl9_prefix" >&2
    (
        cd "$src"
        ./configure --prefix="$tcl9_prefix" >"$work/configure.log" 2>&1 \
            || { tail -30 "$work/configure.log" >&2; exit 1; }
        make -j "$(nproc)" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
        rm -rf "$tcl9_prefix"
        make install >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
    )
    rm -rf "$work"
    trap - EXIT INT TERM
}

if [ "$tcl9" = yes ]; then
    if ! tcl9_works; then
        need_root "Tcl 9.0 in $tcl9_prefix"
        build_tcl9
        tcl9_works || { echo "$tcl9_tclsh does not run after the build" >&2; exit 1; }
    fi
    [ "${1:-}" = tclsh9 ] && echo "$tcl9_tclsh"
fi
exit 0
