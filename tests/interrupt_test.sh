#!/usr/bin/env bash
# Ctrl-C on a command that writes a file: the launcher, told to stop,
# passes the tool an interrupt it acts on (Ctrl-C's), the tool ends
# saying so, and the output path holds the old file or a whole new
# one, with nothing left beside it.
#
#   interrupt_test.sh ROOT MODULE_DIR
set -euo pipefail
root="$1"
modules="$2"
deadline_seconds=300
work="$(mktemp -d)"
launcher=""
cleanup() {
    if [[ -n "$launcher" ]]; then kill "$launcher" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "old" >"$work/out.gif"
# A copy of the tool, so that its worker is known by the copy's path: the
# tool takes interrupts from the start of its own code, which starts the
# worker; an interrupt before that ends it quietly.
cp "$GAUGE_HOST_EXE" "$work/gauge-host.exe"
# Long enough to be interrupted while it draws.
GAUGE_HOST_EXE="$work/gauge-host.exe" "$root/tools/gauge-host" sweep "$modules/kestrum.gau" \
    --vary 128=-4096:16384 --frames 1000 -o "$work/out.gif" >"$work/sweep.out" 2>&1 &
launcher=$!
end=$((SECONDS + deadline_seconds))
until pgrep -f "$(basename "$work").gauge-host.exe --worker" >/dev/null; do
    ((SECONDS < end)) || fail "no worker of the tool within ${deadline_seconds} s"
    kill -0 "$launcher" 2>/dev/null || fail "the sweep ended before it was interrupted"
    sleep 0.1
done
tool="$(pgrep -P "$launcher")"
kill -TERM "$launcher"
status=0
wait "$launcher" || status=$?
launcher=""
((status == 130)) || fail "the interrupted sweep ended with $status: $(cat "$work/sweep.out")"
[[ "$(cat "$work/sweep.out")" == "gauge-host: interrupted" ]] ||
    fail "the tool did not take the interrupt: $(cat "$work/sweep.out")"
end=$((SECONDS + deadline_seconds))
while kill -0 "$tool" 2>/dev/null; do
    ((SECONDS < end)) || fail "the tool still runs ${deadline_seconds} s after the interrupt"
    sleep 0.2
done
if [[ "$(cat "$work/out.gif")" != old ]]; then
    frames="$(identify "$work/out.gif" | wc -l)"
    ((frames == 1000)) || fail "the GIF left at the path has $frames frames of 1000"
fi
left="$(ls -A "$work")"
[[ "$left" == $'gauge-host.exe\nout.gif\nsweep.out' ]] || fail "beside the output: $left"
echo "ok: the interrupted sweep ended with 130, leaving $(head -c 3 "$work/out.gif" | tr -d '\n') at its path"
