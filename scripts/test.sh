#!/bin/sh
# test.sh -- builds vornel and runs the whole test suite, each build's
# tcltest suite through ctest (one entry per test file):
#   1. in a build for the system's Tcl 8.6,
#   2. in a Tcl 8.6 build with AddressSanitizer and UBSan, the runtime
#      preloaded into tclsh,
#   3. in a build for Tcl 9.0 (the one install-deps.sh builds into a prefix
#      of its own),
#   4. in a Tcl 9.0 build with AddressSanitizer and UBSan,
#   5. in a Tcl 8.6 build under ThreadSanitizer,
#   6. the DLLs for Windows x64, cross-built for Tcl 8.6 and 9.0 and tested
#      under Wine against the Linux builds (scripts/windows.sh),
#   7. the TEA-style build, the static libraries and the single file
#      (scripts/tea.sh),
#   8. then a bounded libFuzzer run of the command, colour and logo harnesses,
#      built once for Tcl 8.6 and once for Tcl 9.0.
# Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
tclsh8=$(command -v tclsh)
tclsh9=$(sh scripts/install-deps.sh tclsh9)
jobs=$(nproc)

asan=$(g++ -print-file-name=libasan.so)
sanitized="VORNEL_SANITIZED=1;LD_PRELOAD=$asan"
sanitized="$sanitized;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
sanitized="$sanitized;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"

# suite dir title tclsh ?cmake option ...? -- builds into dir for the Tcl of
# tclsh and runs the suite there.
suite() {
    dir=$1 title=$2 tclsh=$3
    shift 3
    echo "== tests$title, Tcl $(echo 'puts [info patchlevel]' | "$tclsh") ($tclsh)"
    cmake -S . -B "$dir" "-DTCL_TCLSH=$tclsh" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
debug="-DCMAKE_BUILD_TYPE=Debug -DVORNEL_SANITIZE=ON"
suite build "" "$tclsh8" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# shellcheck disable=SC2086
suite build-asan " under AddressSanitizer and UBSan" "$tclsh8" $debug \
    "-DVORNEL_TEST_ENVIRONMENT=$sanitized"
suite build-tcl9 "" "$tclsh9" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# shellcheck disable=SC2086
suite build-tcl9-asan " under AddressSanitizer and UBSan" "$tclsh9" $debug \
    "-DVORNEL_TEST_ENVIRONMENT=$sanitized"

# ThreadSanitizer's runtime has to start with the program: the run uses
# threadsh built with it (tests/threadsh) as its tclsh; failalloc's
# preloaded shim cannot sit in front of it.
tsan="VORNEL_SANITIZED=1;VORNEL_TSAN=1"
tsan="$tsan;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan/suppressions.txt"
suite build-tsan " under ThreadSanitizer" "$tclsh8" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORNEL_SANITIZE_THREAD=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DVORNEL_TEST_ENVIRONMENT=$tsan"

sh scripts/windows.sh
sh scripts/tea.sh

fuzzed=0
if [ -f fuzz/run.sh ]; then
    for fuzz_tclsh in "$tclsh8" "$tclsh9"; do
        echo "== fuzzing, Tcl $(echo 'puts [info patchlevel]' | "$fuzz_tclsh") ($fuzz_tclsh)"
        # A build folder of its own: one left by another checkout would not fit.
        fuzzdir=$(mktemp -d "${TMPDIR:-/tmp}/vornel-fuzz.XXXXXX")
        FUZZ_TCLSH=$fuzz_tclsh FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash fuzz/run.sh "$fuzzdir"
        rm -rf "$fuzzdir"
        fuzzed=$((fuzzed + 3))
    done
fi

# Reaching this line means every step passed (set -e stops at a failure).
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
runs=0
for dir in build build-asan build-tcl9 build-tcl9-asan build-tsan; do
    runs=$((runs + $(count "$dir")))
done
# windows.sh: two runs under Wine, two on Linux, the comparison.
runs=$((runs + 5))
# tea.sh: configure, two TEA builds, three static libraries, two programs
# linking them, the library with static dependencies, the single file, the
# build without pkg-config.
runs=$((runs + 11))
runs=$((runs + fuzzed))
echo "all: $runs passed, 0 failed"
