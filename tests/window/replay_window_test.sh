#!/usr/bin/env bash
# Record and replay through the real window: a small CSV file replayed into
# the viewer moves the EPR needle; the same file through `sweep --replay`
# gives a GIF whose frames differ; a throttle clicked in a recording viewer
# leaves a record that replays into a GIF showing the throttle move.
#
#   replay_window_test.sh ROOT MODULE_DIR FIXTURE_DIR
source "$(dirname "$0")/viewer_test_lib.sh" "$@"
command -v convert >/dev/null || { echo "missing convert: run tools/setup.sh" >&2; exit 1; }

# gif_moves GIF: the first and last frames of the animation differ.
gif_moves() {
    rm -f "$work"/frame-*.png
    convert "$1" -coalesce "$work/frame-%d.png"
    local frames
    frames=$(ls "$work"/frame-*.png | wc -l)
    ((frames >= 2)) || fail "$1 has $frames frame(s)"
    differ "$work/frame-0.png" "$work/frame-$((frames - 1)).png" ||
        fail "the first and last of the $frames frames of $1 are alike"
    echo "ok: $(basename "$1"): $frames frames, the last unlike the first"
}

# The needle starts at the dial's low end and is sent to its high end five
# seconds into the file, long enough for the shot between.
csv="$work/epr.csv"
printf 'time,engine_pressure_ratio\n10,8125\n12.5,\n15,24375\n' >"$csv"
open_viewer replay "gauge-viewer-test-$$-replay" "$modules/vd_epr.gau" --replay "$csv"
dial=(0 0 "$gauge_width" "$gauge_height")
seen=0 # the replay starts with the first frame, before the layout is read
wait_line "the file's first value" '^set 142 8125$'
shot "$work/dial-before.png" "${dial[@]}"
wait_line "the file's last value" '^value 142 24375$'
wait_line "the end of the replay" '^replay end$'
changes dial "${dial[@]}"
close_viewer

"$root/tools/gauge-host" sweep "$modules/vd_epr.gau" --replay "$csv" -o "$work/epr.gif" >"$work/sweep.out"
# 5 s at 0.06 s a frame, and the first.
grep -q ': 85 frames of ' "$work/sweep.out" || fail "sweep --replay: $(cat "$work/sweep.out")"
gif_moves "$work/epr.gif"

# A click on the quadrant's first throttle slot, recorded: the event and
# the value it led to are in the file, written as they came (the viewer is
# killed, not closed), and the record replays into a GIF.
record="$work/record.csv"
open_viewer record "gauge-viewer-test-$$-record" "$modules/kestrum.gau" --record "$record"
click_at 108 60
throttle="$(value_of 128)"
close_viewer
head -n1 "$record" | grep -qx 'time,name,value' || fail "the record's header: $(head -n1 "$record")"
grep -q ',event:throttle_1_set,' "$record" || fail "no throttle event in the record: $(cat "$record")"
recorded="$(grep ',throttle_1,' "$record" | tail -n1 | cut -d, -f3)"
[[ "$recorded" == "$throttle" ]] ||
    fail "the record leaves throttle 1 at $recorded, the viewer at $throttle: $(cat "$record")"
echo "ok: the record holds the click's event and throttle 1 at $throttle"
"$root/tools/gauge-host" sweep "$modules/kestrum.gau" --replay "$record" --frames 20 \
    -o "$work/record.gif" >"$work/record-sweep.out"
gif_moves "$work/record.gif"
echo "replay window: all checks passed"
