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
# killed, not closed), and the record replays into a GIF. Then the gear
# lever, whose gear travels on the model's clock.
record="$work/record.csv"
open_viewer record "gauge-viewer-test-$$-record" "$modules/kestrum.gau" --record "$record"
click_at 108 60
throttle="$(value_of 128)"
click_at 274 100
lever="$(value_of 331)"
wait_line "the gear at the lever's $lever" "^value 332 $lever\$"
close_viewer
# The record's times are the model's: the lever's event at t0, the centre
# gear's rows after it in transit on the straight line from where it was to
# the lever in 4 s, and at the lever from t0 + 4 on (times have 3 decimals).
awk -F, -v lever="$lever" '
    function abs(x) { return x < 0 ? -x : x }
    $2 == "gear_position_centre" && t0 == "" { from = $3 }
    $2 == "event:gear_toggle" { t0 = $1 }
    $2 == "gear_position_centre" && t0 != "" {
        if ($3 == lever) { arrived = $1; exit }
        expected = from + (lever - from) * ($1 - t0) / 4
        if (abs($3 - expected) > 20) { print "at " $1 " the gear is at " $3 ", not " expected; bad = 1 }
        transit++
    }
    END {
        if (t0 == "") { print "no gear_toggle event"; exit 1 }
        if (arrived == "") { print "the gear never reached " lever; exit 1 }
        if (arrived - t0 < 4 - 0.002) { print "the gear travelled in " arrived - t0 " s"; exit 1 }
        if (!transit) { print "no transit between " from " and " lever; exit 1 }
        if (bad) exit 1
        printf "ok: the gear travelled from %s to %s in %.3f s through %d transit rows\n", from, lever, arrived - t0, transit
    }' "$record" >"$work/gear.out" || fail "the gear's travel in the record: $(cat "$work/gear.out")"
cat "$work/gear.out"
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
