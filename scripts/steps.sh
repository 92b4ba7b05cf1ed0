# steps.sh -- the helpers that the build scripts (windows.sh, tea.sh,
# single-file.sh) share; sourced with ". scripts/steps.sh" from the top
# folder.

# since start -- the seconds from start to now.
since() {
    echo $(($(date +%s) - $1))
}

# logged log command ... -- runs the command with its output in log; shows
# the end of the log when it fails.
logged() {
    log=$1
    shift
    "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "failed: $*" >&2; exit 1; }
}
