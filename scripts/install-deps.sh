#!/bin/sh
# install-deps.sh -- installs what vornel needs on Debian, as root.
#
#   sh scripts/install-deps.sh build    compilers, CMake, Tcl, libqrencode, libpng
#   sh scripts/install-deps.sh test     the above and the tools the test suite reads
#                                       outputs back with
#
# Only missing packages are installed; when everything is there it returns at
# once without touching the network.
set -eu

build="g++ cmake pkg-config make tcl tcl8.6 tcl8.6-dev libqrencode-dev libpng-dev"
test="$build zxing-cpp-tools tcl-thread tk8.6 librsvg2-bin ghostscript xvfb tmux
      chromium valgrind clang libclang-rt-14-dev binutils util-linux locales"

case "${1:-build}" in
    build) wanted=$build ;;
    test) wanted=$test ;;
    *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $pkg" ;;
    esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$missing" >&2
    echo "run this script as root (or install them) first" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing >/dev/null
