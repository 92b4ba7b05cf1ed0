#!/bin/sh
# test.sh -- builds vornel and runs the whole test suite:
#   1. the tcltest suite in a build for the system's Tcl 8.6 (ctest, one
#      entry per test file),
#   2. the same suite in a Tcl 8.6 build with AddressSanitizer and UBSan,
#      the runtime preloaded into tclsh,
#   3. the same suite in a build for Tcl 9.0 (the one install-deps.sh
#      builds into a prefix of its own),
#   4. a bounded libFuzzer run of the command and colour harnesses.
# Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
tclsh9=$(sh scripts/install-deps.sh tclsh9)
jobs=$(nproc)

echo "== tests, Tcl $(echo 'puts [info patchlevel]' | tclsh)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer and UBSan, Tcl $(echo 'puts [info patchlevel]' | tclsh)"
asan=$(g++ -print-file-name=libasan.so)
env="VORNEL_SANITIZED=1;LD_PRELOAD=$asan"
env="$env;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
env="$env;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORNEL_SANITIZE=ON \
    "-DVORNEL_TEST_ENVIRONMENT=$env" >/dev/null
cmake --build build-asan -j "$jobs" >/dev/null
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== tests, Tcl $(echo 'puts [info patchlevel]' | "$tclsh9") ($tclsh9)"
cmake -S . -B build-tcl9 -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DTCL_TCLSH=$tclsh9" >/dev/null
cmake --build build-tcl9 -j "$jobs" >/dev/null
ctest --test-dir build-tcl9 --output-on-failure -j "$jobs"

if [ -f fuzz/run.sh ]; then
    echo "== fuzzing"
    # A build folder of its own: one left by another checkout would not fit.
    fuzzdir=$(mktemp -d "${TMPDIR:-/tmp}/vornel-fuzz.XXXXXX")
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash fuzz/run.sh "$fuzzdir"
    rm -rf "$fuzzdir"
fi

# Reaching this line means every step passed (set -e stops at a failure).
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
runs=$(( $(count build) + $(count build-asan) + $(count build-tcl9) ))
[ -f fuzz/run.sh ] && runs=$((runs + 2))
echo "all: $runs passed, 0 failed"
