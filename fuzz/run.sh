#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time.
#
#   fuzz/run.sh [BUILD_DIR]
#
# BUILD_DIR defaults to ${TMPDIR:-/tmp}/vornel-fuzz (outside the repo).
# Environment:
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_RUNS      also stop each target after this many executions
#   FUZZ_TARGETS   targets to run (default "commands colour logo")
#   FUZZ_CXX       compiler (default clang++)
#   FUZZ_TCLSH     tclsh of the Tcl to embed (default: tclsh on the path)
#   FUZZ_COVERAGE  1: afterwards build a coverage variant, replay the grown
#                  corpus through it and print line coverage of src/
#   FUZZ_KEEP      directory to copy the grown corpus into (default: none)
#
# The seed corpus in fuzz/corpus/ is copied to a temporary directory
# first, so a run never grows it. Crash, timeout and leak inputs are kept
# in BUILD_DIR/artifacts/. Exit status: 0 when no target found anything,
# 1 otherwise (2 for a build or usage error).

set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-${TMPDIR:-/tmp}/vornel-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-commands colour logo}
cxx=${FUZZ_CXX:-clang++}
tcl=()
if [ -n "${FUZZ_TCLSH:-}" ]; then
    tcl=(-DTCL_TCLSH="$FUZZ_TCLSH")
fi

case $build in
    "$here"|"$here"/*|"$(dirname "$here")"|"$(dirname "$here")"/*)
        echo "run.sh: build directory $build lies inside the repository" >&2
        exit 2 ;;
esac

echo "== building into $build"
mkdir -p "$build"
if ! cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" "${tcl[@]}" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 2
fi
if ! cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"
touch "$work/start"

# Scratch directories of the commands target go below $work too.
export TMPDIR=$work
# The commands target checks the files a command wrote by their UTF-8
# names, while the package names them in Tcl's system encoding, which the
# locale sets: run in a UTF-8 locale whatever the caller's (a fresh
# machine's clean environment has none), as the test suite does.
export LC_ALL=C.UTF-8
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A extra=(
    [commands]="-max_len=4096 -close_fd_mask=3"
    [colour]="-max_len=64"
    [logo]="-max_len=65536"
)

status=0
summary=""
for target in $targets; do
    binary=$build/fuzz_$target
    if [ ! -x "$binary" ]; then
        echo "run.sh: no target $target" >&2
        exit 2
    fi
    corpus=$work/corpus-$target
    mkdir -p "$corpus"
    cp "$here/corpus/$target/"* "$corpus/" 2>/dev/null
    log=$build/$target.log
    echo "== fuzz_$target for ${seconds}s${FUZZ_RUNS:+ or $FUZZ_RUNS runs} (log: $log)"
    # shellcheck disable=SC2086
    "$binary" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} \
        -timeout=30 -print_final_stats=1 ${extra[$target]:-} \
        -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1
    rc=$?
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^==[0-9]+==ERROR|SUMMARY|contract broken|Test unit written' "$log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -n 's/.*\(cov: [0-9]* ft: [0-9]* corp: [^ ]*\).*/\1/p')
    if [ "$rc" -ne 0 ]; then
        echo "!! fuzz_$target exited with $rc; see $log and $artifacts/" >&2
        status=1
    fi
    summary+=$(printf '%-10s executions %-10s %s exit %s' "$target" "${execs:-?}" "${cov:-}" "$rc")$'\n'
    if [ -n "${FUZZ_KEEP:-}" ]; then
        mkdir -p "$FUZZ_KEEP/$target"
        cp "$corpus/"* "$FUZZ_KEEP/$target/" 2>/dev/null
    fi
done

if [ "${FUZZ_COVERAGE:-0}" = 1 ]; then
    cov_build=$build-coverage
    echo "== coverage build into $cov_build"
    mkdir -p "$cov_build"
    if cmake -S "$here" -B "$cov_build" -DCMAKE_CXX_COMPILER="$cxx" "${tcl[@]}" -DVORNEL_FUZZ_COVERAGE=ON \
            >"$cov_build/configure.log" 2>&1 \
            && cmake --build "$cov_build" -j"$(nproc)" >"$cov_build/build.log" 2>&1; then
        version=$("$cxx" --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
        profdata=$(command -v "llvm-profdata-$version" || command -v llvm-profdata)
        llvmcov=$(command -v "llvm-cov-$version" || command -v llvm-cov)
        for target in $targets; do
            rm -f "$work"/cov-*.profraw
            LLVM_PROFILE_FILE="$work/cov-%p.profraw" "$cov_build/fuzz_$target" -runs=0 \
                -close_fd_mask=3 "$work/corpus-$target" >"$cov_build/$target.log" 2>&1
            "$profdata" merge -sparse "$work"/cov-*.profraw -o "$work/$target.profdata"
            src=$(dirname "$here")/src
            echo "-- coverage of src/ by the corpus of fuzz_$target"
            if [ "$target" = colour ]; then
                # One function under test: show it alone.
                "$llvmcov" report "$cov_build/fuzz_$target" -instr-profile="$work/$target.profdata" \
                    -show-functions "$src/command/setters.cpp" | grep -E 'Name|parse_colour|hex_digit'
            else
                "$llvmcov" report "$cov_build/fuzz_$target" -instr-profile="$work/$target.profdata" \
                    "$src" | sed "s|$src/||"
            fi
            if [ -n "${FUZZ_KEEP:-}" ]; then
                cp "$work/$target.profdata" "$FUZZ_KEEP/$target.profdata"
            fi
        done
    else
        echo "run.sh: coverage build failed, see $cov_build/build.log" >&2
        status=1
    fi
fi

echo "== summary"
printf '%s' "$summary"
found=$(find "$artifacts" -type f -newer "$work/start")
if [ -n "$found" ]; then
    echo "new artifacts:"
    echo "$found"
    status=1
fi
exit $status
