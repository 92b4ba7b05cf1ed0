#!/bin/sh
# fresh-root.sh -- the README's commands on a fresh Debian 12, as a newcomer
# runs them. As root, on a Debian machine:
#
#   sh scripts/fresh-root.sh
#
# Makes a minimal Debian 12 root with debootstrap (--variant=minbase, with git
# and ca-certificates) in build-fresh/ with this machine's apt sources, clones
# the repository's committed HEAD into it and, each time in a private mount
# and PID namespace whose root is pivoted to it (user namespaces then work as
# on a real machine; they do not in a chroot), /proc, /sys, /dev and /dev/shm
# mounted, and a clean environment, runs:
#   1. as root: sh scripts/sample.sh (which installs the build set only);
#      then, before any test tool is there, the package alone: a configure
#      with BUILD_TESTING=OFF, build, cmake --install under a prefix, and
#      package require vornel through TCLLIBPATH; then sh scripts/test.sh;
#      then sample.sh and test.sh again (the first run installs what is
#      missing, the second must not need to),
#   2. as a normal user, in a clone of its own: sh scripts/test.sh, an
#      install into ~/tcl for Tcl 8.6 and for 9.0 that a tclsh of each finds
#      through TCLLIBPATH, and the browser tests once more in a bare chroot,
#      where no user namespace can be made; then as root cmake --install of
#      build and build-tcl9 with no prefix given, and package require vornel
#      in a plain tclsh and tclsh9.0,
#   3. the Debian package: apt-get build-dep and dpkg-buildpackage -us -uc -b
#      in a clone there, then apt-get install ./tcl-vornel_*.deb into a second
#      fresh root, where a plain tclsh runs package require vornel.
# Prints the time of every step and exits 1 at the first that fails. It
# downloads a few hundred packages and takes half an hour or so; it
# is not part of .ci/run. The roots are removed at the end, also after a
# failure or an interruption (VORNEL_KEEP_ROOT=1 keeps them for a look).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
top=$here/build-fresh
root=$top/root
pristine=$top/pristine
suite=bookworm
user=tester
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-root.sh: run it as root" >&2
    exit 1
fi
for tool in debootstrap unshare pivot_root git findmnt; do
    command -v $tool >/dev/null || { echo "fresh-root.sh: needs $tool" >&2; exit 1; }
done

# under_top -- lists the mount points below build-fresh in this namespace.
under_top() {
    findmnt -rn -o TARGET | awk -v top="$top" 'index($0, top "/") == 1'
}

# cleanup -- ends a running step and removes the roots. The steps' mounts
# live in namespaces of their own and go with them; anything still mounted
# here below build-fresh (there should be nothing) is unmounted first, and
# nothing is deleted while a mount is left.
step_pid=""
cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    if [ -n "$step_pid" ]; then
        kill "$step_pid" 2>/dev/null || true
        wait "$step_pid" 2>/dev/null || true
    fi
    for m in $(under_top | sort -r); do
        umount -l "$m" || true
    done
    if [ "${VORNEL_KEEP_ROOT:-0}" = 1 ]; then
        echo "== kept $top"
    elif [ -n "$(under_top)" ]; then
        echo "fresh-root.sh: mounts left below $top; not removing it" >&2
        status=1
    else
        rm -rf --one-file-system "$top"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# run_step name command ... -- runs a command in the background (so that an
# interruption reaches cleanup at once), prints its time, stops on failure.
run_step() {
    name=$1
    shift
    echo "== $name"
    start=$(date +%s)
    "$@" &
    step_pid=$!
    if wait "$step_pid"; then
        step_pid=""
        echo "== $name: passed in $(( $(date +%s) - start )) s"
    else
        rc=$?
        step_pid=""
        echo "== $name: FAILED (exit $rc) after $(( $(date +%s) - start )) s"
        exit 1
    fi
}

# in_root dir who script ?enter? -- runs script with sh in the root dir as
# who (root or the normal user), in a private mount and PID namespace with
# that root pivoted to (enter "chroot": a bare chroot, in which no user
# namespace can be made), and a clean environment. unshare's child dies
# with unshare, and every process of the step with that child.
in_root() {
    dir=$1 who=$2 script=$3 enter=${4:-pivot_root}
    if [ "$who" = root ]; then
        home=/root
        run=""
    else
        home=/home/$who
        run="runuser -u $who --"
    fi
    unshare --mount --pid --fork --kill-child --propagation private sh -eu -c '
        dir=$1 home=$2 path=$3 run=$4 script=$5 enter=$6
        mount --bind "$dir" "$dir"
        mount -t proc proc "$dir/proc"
        mount --rbind /sys "$dir/sys"
        mount --rbind /dev "$dir/dev"
        mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/dev/shm"
        cd "$dir"
        if [ "$enter" = chroot ]; then
            run="chroot $dir $run"
        else
            mkdir -p .oldroot
            pivot_root . .oldroot
            cd /
            umount -l /.oldroot
            rmdir /.oldroot
        fi
        exec $run env -i HOME="$home" USER="${home##*/}" LOGNAME="${home##*/}" \
            PATH="$path" TERM="${TERM:-xterm}" sh -eu -c "cd; $script"
    ' in_root "$dir" "$home" "$path" "$run" "$script" "$enter"
}

# Debian's own archive, as this machine's apt sources name it.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
    | awk -v c="$suite" '$2 == c && $3 == "main" { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}
commit=$(git -C "$here" rev-parse HEAD)
branch=$(git -C "$here" rev-parse --abbrev-ref HEAD)
echo "== fresh $suite root in $top, from $mirror; testing commit $commit ($branch)"

rm -rf --one-file-system "$top"
mkdir -p "$top"

# debootstrap mounts /proc and /sys in the root while it works: a namespace
# of its own keeps those mounts from outliving it.
make_root() {
    unshare --mount --pid --fork --kill-child --propagation private \
        debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$root" "$mirror"
}
run_step "debootstrap" make_root

# The host's apt sources and the apt settings this machine needs to reach
# its mirror; name resolution as here.
configure_root() {
    rm -f "$root/etc/apt/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        mkdir -p "$root$(dirname "$f")"
        cp "$f" "$root$f"
    done
    apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' \
        >"$root/etc/apt/apt.conf.d/90host" || true
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    # Keys the copied sources may name.
    for k in $(sed -n 's/.*[Ss]igned-[Bb]y[:=] *\([^] ]*\).*/\1/p' \
            "$root"/etc/apt/sources.list.d/* "$root"/etc/apt/sources.list 2>/dev/null | sort -u); do
        [ -f "$k" ] && [ ! -f "$root$k" ] && mkdir -p "$root$(dirname "$k")" && cp "$k" "$root$k"
    done
    # A second, untouched root for installing the package.
    cp -a "$root" "$pristine"
    git clone -q "$here" "$root/root/vornel"
    git -C "$root/root/vornel" checkout -q -B "$branch" "$commit"
    in_root "$root" root "useradd -m -s /bin/sh $user"
}
run_step "configure the root" configure_root

readme="cd /root/vornel"
run_step "root: sh scripts/sample.sh (first run)" in_root "$root" root "$readme; sh scripts/sample.sh"

# The package alone, with only the build set installed: no test tool, no
# test helper, nothing test-only looked for; installed under a prefix of
# its own and found through the folder the install names.
require='set v [package require vornel]; puts "vornel $v: [package ifneeded vornel $v]"
    qrencode::setfiletype utf8; qrencode::encode HELLO -'
package_alone() {
    in_root "$root" root "$readme
        for tool in ZXingReader zbarimg gs rsvg-convert valgrind clang Xvfb chromium; do
            if command -v \$tool >/dev/null; then echo \"\$tool is here already\"; exit 1; fi
        done
        echo 'none of the test tools is here'
        cmake -S . -B build-alone -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/root/tcl
        cmake --build build-alone -j \$(nproc) >/dev/null
        ctest --test-dir build-alone -N | grep 'Total Tests'
        cmake --install build-alone
        echo '$require' | TCLLIBPATH=/root/tcl/lib tclsh
        rm -rf build-alone /root/tcl"
}
run_step "root: the package alone, BUILD_TESTING=OFF, installed under a prefix" package_alone
run_step "root: sh scripts/test.sh (first run)" in_root "$root" root "$readme; sh scripts/test.sh"
run_step "root: sh scripts/sample.sh (second run)" in_root "$root" root "$readme; sh scripts/sample.sh"
run_step "root: sh scripts/test.sh (second run)" in_root "$root" root "$readme; sh scripts/test.sh"

# The normal user's own clone of the same commit.
give_clone() {
    in_root "$root" root "git clone -q /root/vornel /home/$user/vornel \
        && chown -R $user: /home/$user/vornel"
}
run_step "clone for $user" give_clone
run_step "$user: sh scripts/test.sh" in_root "$root" "$user" "cd vornel; sh scripts/test.sh"

# Without root: both Tcls' builds installed into ~/tcl (one vornel0.1/ that
# holds both libraries), found by a tclsh of each through TCLLIBPATH.
home_install() {
    in_root "$root" "$user" "cd vornel
        for tclsh in /usr/bin/tclsh /opt/vornel/tcl9.0/bin/tclsh9.0; do
            rm -rf build-home
            cmake -S . -B build-home -DTCL_TCLSH=\$tclsh -DCMAKE_INSTALL_PREFIX=\$HOME/tcl \\
                -DBUILD_TESTING=OFF >/dev/null
            cmake --build build-home -j \$(nproc) >/dev/null
            cmake --install build-home
        done
        rm -rf build-home
        for tclsh in /usr/bin/tclsh /opt/vornel/tcl9.0/bin/tclsh9.0; do
            echo '$require' | TCLLIBPATH=\$HOME/tcl/lib \$tclsh
        done"
}
run_step "$user: cmake --install into ~/tcl, package require through TCLLIBPATH" home_install

# Chromium as a normal user where no user namespace can be made (as in
# many containers): the browser tests must pass or skip, never fail.
run_step "$user, no user namespaces (chroot): browser tests" in_root "$root" "$user" \
    "cd vornel
     if unshare --user true 2>/dev/null; then echo 'user namespaces work here'; exit 1; fi
     ctest --test-dir build -R browser -V >/tmp/browser.log 2>&1 || { cat /tmp/browser.log; exit 1; }
     grep -E 'sandbox|Total|tests passed' /tmp/browser.log" chroot

# Installed with no prefix given, found by a plain tclsh of each Tcl: Tcl
# 8.6's build in /usr/local/lib/tcltk, Tcl 9.0's in the lib folder of its
# own prefix (the root is thrown away).
run_step "root: cmake --install build and build-tcl9, package require vornel in tclsh and tclsh9.0" \
    in_root "$root" root "$readme
        cmake --install build
        echo '$require' | tclsh
        cmake --install build-tcl9
        echo '$require' | /opt/vornel/tcl9.0/bin/tclsh9.0"

# The Debian package, built in a clone of its own (dpkg-buildpackage writes
# to the parent folder) and installed into the untouched root.
build_deb() {
    in_root "$root" root "git clone -q /root/vornel /root/deb/vornel && cd /root/deb/vornel \
        && apt-get build-dep -y ./ && dpkg-buildpackage -us -uc -b"
    cp "$root"/root/deb/tcl-vornel_*.deb "$pristine/root/"
}
run_step "Debian package: build" build_deb
install_deb() {
    in_root "$pristine" root 'apt-get update && apt-get install -y ./tcl-vornel_*.deb
        dpkg -L tcl-vornel | grep -E "vornel0.1/|man"
        echo "set v [package require vornel]; puts \"vornel \$v: [package ifneeded vornel \$v]\"
              qrencode::setfiletype utf8; qrencode::encode HELLO -" | tclsh'
}
run_step "Debian package: install into a fresh root, package require vornel" install_deb
echo "== all steps passed"
