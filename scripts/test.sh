#!/bin/sh
# test.sh -- builds vornel and runs the whole test suite:
#   1. the tcltest suite in a normal build (ctest, one entry per test file),
#   2. the same suite in a build with AddressSanitizer and UBSan, the
#      runtime preloaded into tclsh,
#   3. the same suite under ThreadSanitizer, in a tclsh built with it,
#   4. a bounded libFuzzer run of the command and colour harnesses.
# Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh test
jobs=$(nproc)

echo "== tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer and UBSan"
asan=$(g++ -print-file-name=libasan.so)
env="VORNEL_SANITIZED=1;LD_PRELOAD=$asan"
env="$env;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
env="$env;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORNEL_SANITIZE=ON \
    "-DVORNEL_TEST_ENVIRONMENT=$env" >/dev/null
cmake --build build-asan -j "$jobs" >/dev/null
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread tests and the commands under ThreadSanitizer"
# clang's runtime starts with the program, so the run uses a tclsh of its
# own (tests/tsan); failalloc's preloaded shim cannot sit in front of it.
env="VORNEL_SANITIZED=1;VORNEL_TSAN=1"
env="$env;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan/suppressions.txt"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_SANITIZE_THREAD=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DVORNEL_TEST_ENVIRONMENT=$env" >/dev/null
cmake --build build-tsan -j "$jobs" >/dev/null
ctest --test-dir build-tsan --output-on-failure -j "$jobs"

if [ -f fuzz/run.sh ]; then
    echo "== fuzzing"
    # A build folder of its own: one left by another checkout would not fit.
    fuzzdir=$(mktemp -d "${TMPDIR:-/tmp}/vornel-fuzz.XXXXXX")
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash fuzz/run.sh "$fuzzdir"
    rm -rf "$fuzzdir"
fi

# Reaching this line means every step passed (set -e stops at a failure).
count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
runs=$(( $(count build) + $(count build-asan) + $(count build-tsan) ))
[ -f fuzz/run.sh ] && runs=$((runs + 2))
echo "all: $runs passed, 0 failed"
