#!/usr/bin/env bash
# What the launcher (tools/gauge-host) passes on of the tool's standard
# error: the tool's own lines at once, while it runs; other lines only where
# the tool ended on its own terms without a line of its own; and, where the
# tool's process did not end on its own terms, a line that names the module.
# A stand-in tool (GAUGE_HOST_STAND_IN, tests/fixtures/stand_in_tool.cpp)
# writes the lines.
#
#   launcher_test.sh SOURCE_DIR STAND_IN_EXE
set -uo pipefail
launcher="$1/tools/gauge-host"
export GAUGE_HOST_EXE="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# Waits until FILE holds TEXT, with a deadline that only catches a hang.
wait_for_text() {
    local file="$1" text="$2" tick
    for ((tick = 0; tick < 1800; ++tick)); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# A line of the tool's own is passed on while the tool still runs: the
# stand-in waits for the go file, which is made only once the line is seen.
GAUGE_HOST_STAND_IN="own:warning: early|wait:Z:$work/go|own:warning: late|exit:0" \
    "$launcher" sweep module.gau >"$work/out" 2>"$work/err" &
launcher_pid=$!
if wait_for_text "$work/err" "gauge-host: warning: early"; then
    kill -0 "$launcher_pid" 2>/dev/null || fail "the tool had ended before its first line was seen"
else
    fail "the tool's first line did not come while it ran"
fi
touch "$work/go"
wait "$launcher_pid"
code=$?
((code == 0)) || fail "a tool that ended with 0 gave $code"
[[ "$(cat "$work/err")" == $'gauge-host: warning: early\ngauge-host: warning: late' ]] ||
    fail "both warnings, in order, and nothing else: $(cat "$work/err")"

# STEPS | the launcher's exit code | its standard error, exactly
cases=(
    "other:wine: chatter|own:cannot do it|exit:1 | 1 | gauge-host: cannot do it"
    "own:warning: w|other:wine: chatter|exit:0 | 0 | gauge-host: warning: w"
    "other:err:module:chatter|exit:2 | 2 | err:module:chatter"
    "own:internal error: x|exit:3 | 3 | gauge-host: internal error: x"
    "other:abnormal program termination|exit:3 | 1 | gauge-host: module.gau: the tool's process ended with exit code 3 while the module ran; the module is damaged or misbehaves"
    "other:wine: chatter|exit:9 | 1 | gauge-host: module.gau: the tool's process ended with exit code 9 while the module ran; the module is damaged or misbehaves"
    "own:warning: w|exit:9 | 1 | gauge-host: warning: w
gauge-host: module.gau: the tool's process ended with exit code 9 while the module ran; the module is damaged or misbehaves"
)
for row in "${cases[@]}"; do
    steps="${row%% | *}"
    rest="${row#* | }"
    want_code="${rest%% | *}"
    want_err="${rest#* | }"
    GAUGE_HOST_STAND_IN="$steps" "$launcher" render module.gau -o x.png >/dev/null 2>"$work/err"
    code=$?
    ((code == want_code)) || fail "$steps: exit code $code, not $want_code"
    [[ "$(cat "$work/err")" == "$want_err" ]] ||
        fail "$steps: standard error was: $(cat "$work/err")"
done
((status == 0)) && echo "ok: the launcher passes the tool's lines on as they come"
exit $status
