#!/usr/bin/env bash
# The viewer's real window, driven as a user drives it: a virtual X server of
# this test's own (Xvfb), the viewer under Wine on it, clicks and drags with
# xdotool. The viewer prints each change it applies; the test waits for those
# lines (the press registered, then the value it set), and compares
# screenshots (ImageMagick's import and compare) only to see that what is
# drawn follows.
#
#   viewer_window_test.sh ROOT MODULE_DIR FIXTURE_DIR
#
# Every wait polls against a deadline instead of sleeping for a fixed time:
# emulated machines are slow and loaded ones stall. It expects the Wine
# prefix's shared desktop to have no display, as under tools/test.sh.
source "$(dirname "$0")/viewer_test_lib.sh" "$@"

# The quadrant, on a desktop of a size given: a throttle slot and the gear lever.
open_viewer quadrant "gauge-viewer-test-$$-quadrant,1280x800" "$modules/kestrum.gau"
screen_is 1280 800
throttle_column=(89 40 40 270)
gear_lever=(248 68 52 75)
gear_lights=(248 4 64 50)
shot "$work/throttle-before.png" "${throttle_column[@]}"
shot "$work/lever-before.png" "${gear_lever[@]}"
shot "$work/lights-before.png" "${gear_lights[@]}"
idle="$(value_of 128)"
click_at 108 60
[[ "$(value_of 128)" != "$idle" ]] || fail "the click on the throttle slot left throttle 1 at $idle"
changes throttle "${throttle_column[@]}"
# The viewer starts with the gear down and locked and the brake set.
[[ "$(value_of 331) $(value_of 332) $(value_of 323)" == "16383 16383 16383" ]] ||
    fail "the gear lever, the gear and the brake start at $(value_of 331) $(value_of 332) $(value_of 323)"
click_at 274 100
[[ "$(value_of 331)" == 0 ]] || fail "the gear lever is at $(value_of 331), not up"
changes lever "${gear_lever[@]}"
wait_line "gear up" '^value 332 0$'
changes lights "${gear_lights[@]}"
# The rows speak in the variables' terms: the brake's check box releases
# the brake, and a flap detent chosen from its list moves the handle there.
read -r _ _ _ box_x box_y < <(grep '^layout choice 323 ' "$layout_file" | tail -n1)
mark
xdotool mousemove "$box_x" "$box_y" click 1 mousemove 1 1
wait_line "the brake released by its check box" '^set 323 0$'
read -r _ _ _ list_x list_y < <(grep '^layout choice 329 ' "$layout_file" | tail -n1)
mark
xdotool mousemove "$list_x" "$list_y" click 1 key Down Return
wait_line "flaps at 8 from their list" '^set 329 5461$'
# A outlines the mouse areas over the live gauge.
whole=(0 0 "$gauge_width" "$gauge_height")
xdotool mousemove 1 1
shot "$work/areas-before.png" "${whole[@]}"
mark
xdotool mousemove $((gauge_x + 5)) $((gauge_y - 30)) click 1 key a
wait_line "the mouse areas outlined" '^areas shown$'
changes areas "${whole[@]}"
close_viewer

# The EPR gauge, on a desktop of the display's size: dragging token 142's
# slider across moves the needle.
open_viewer epr "gauge-viewer-test-$$-epr" "$modules/vd_epr.gau"
screen_is "$screen_width" "$screen_height"
read -r _ _ _ _ thumb_x thumb_y _ _ channel_right < <(grep '^layout slider 142 ' "$layout_file" | tail -n1)
dial=(0 0 "$gauge_width" "$gauge_height")
shot "$work/dial-before.png" "${dial[@]}"
first="$(value_of 142)"
mark
xdotool mousemove "$thumb_x" "$thumb_y" mousedown 1
for x in $(seq "$thumb_x" 20 $((channel_right - 40))); do xdotool mousemove "$x" "$thumb_y"; done
xdotool mouseup 1 mousemove 1 1
wait_line "value set by the slider" '^set 142 '
[[ "$(value_of 142)" != "$first" ]] || fail "the slider left 142 at $first"
changes dial "${dial[@]}"
close_viewer

# The sample panel: the quadrant lies at (57, 250) at twice its size, so its
# first throttle slot is at panel pixels (235, 330). A click there moves the
# throttle; a drag upwards leaves it where a click at the drag's end does.
# At its own size, so that panel pixels are screen pixels.
open_viewer panel "gauge-viewer-test-$$-panel" "$root/panels/pedestal.panel" --scale 1
panel_throttle=(235 330 80 300)
shot "$work/panel-throttle-before.png" "${panel_throttle[@]}"
idle="$(value_of 128)"
click_at 255 548
clicked="$(value_of 128)"
[[ "$clicked" != "$idle" ]] || fail "the click on the panel's throttle left it at $idle"
changes panel-throttle "${panel_throttle[@]}"
# The drag starts only once the viewer has the press.
mark
xdotool mousemove $((gauge_x + 255)) $((gauge_y + 548)) mousedown 1
wait_line "press before the drag" '^press 255 548 area '
for y in $(seq 540 -20 420); do xdotool mousemove $((gauge_x + 255)) $((gauge_y + y)); done
xdotool mouseup 1 mousemove 1 1
wait_line "release after the drag" '^release$'
dragged="$(value_of 128)"
[[ "$dragged" != "$clicked" ]] || fail "the drag did not move the throttle from $clicked"
cp "$work/panel-throttle-after.png" "$work/panel-dragged-before.png"
changes panel-dragged "${panel_throttle[@]}"
click_at 255 420
[[ "$(value_of 128)" == "$dragged" ]] ||
    fail "the drag left the throttle at $dragged, a click at its end at $(value_of 128)"
echo "ok: panel click and drag"
close_viewer

# Whether a viewer window is there. A search fails now and then on its own
# when another window (a worker's, say) goes while it walks the tree, so a
# few tries decide.
window_shown() {
    local try
    for try in 1 2 3 4 5; do
        xdotool search --name "gauge-host view" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

# A module that faults, or whose callback never returns, stops the cycle with
# the reason, and the window stays.
stops() {
    local name="$1" pattern="$2"
    shift 2
    start_viewer "$name" "gauge-viewer-test-$$-$name" "$@"
    wait_for "report of $name" grep -q "^stopped: .*$pattern" "$out"
    kill -0 "$started" 2>/dev/null || fail "the viewer of $name ended"
    window_shown || fail "the window of $name is gone"
    echo "ok: $name: $(grep '^stopped:' "$out")"
    close_viewer
}
stops fault "module code faulted" "$fixtures/probe.gau" --set 11=-2
stops hang "\(hung\|hangs\)" "$fixtures/probe.gau" --set 11=-3

# A module whose mouse handler loses its stack kills its worker process: the
# viewer stays, says why, and on the R key starts the module afresh with the
# values set before the crash.
open_viewer crash "gauge-viewer-test-$$-crash" "$fixtures/rogue_handler_loses_stack.gau"
read -r _ _ _ _ thumb_x thumb_y _ _ channel_right < <(grep '^layout slider 21 ' "$layout_file" | tail -n1)
mark
xdotool mousemove "$thumb_x" "$thumb_y" mousedown 1
for x in $(seq "$thumb_x" 20 $((channel_right - 40))); do xdotool mousemove "$x" "$thumb_y"; done
xdotool mouseup 1 mousemove 1 1
wait_line "value set by the slider" '^set 21 '
mark
xdotool mousemove $((gauge_x + 10)) $((gauge_y + 10)) click 1 mousemove 1 1
wait_line "report of the worker's death" "^stopped: .*the module's process"
# The drag's last value applied before the crash (later ones queued behind
# the press were dropped with the stop).
set_before="$(value_of 21)"
kill -0 "$started" 2>/dev/null || fail "the viewer ended with its worker"
mark
# The status line takes the click that gives the window the keyboard.
xdotool mousemove $((gauge_x + 5)) $((gauge_y - 30)) click 1 key r
wait_line "restart" '^restart$'
[[ "$(value_of 21)" == "$set_before" ]] ||
    fail "the restarted module shows 21 at $(value_of 21), not $set_before as set before the crash"
echo "ok: the viewer outlived its worker and restarted it with 21 at $set_before"
close_viewer

# A file the viewer cannot use: exit 1 and one line, before any window, on
# a desktop of its own as on the shared one (the route a viewer takes after
# a program of the prefix started without a display): a missing file, a
# text file named .gau, and a panel that names one.
echo "not a module" >"$work/text.gau"
printf '[panel]\nsize = 100, 100\n[gauges]\ntext.gau, x, 0, 0\n' >"$work/text.panel"
for file in missing.gau text.gau text.panel; do
    for desktop in "gauge-viewer-test-$$-refused" ""; do
        GAUGE_HOST_DESKTOP="$desktop" "$root/tools/gauge-host" view "$work/$file" \
            >"$work/refused.stdout" 2>"$work/refused.stderr" &
        refused=$!
        pids+=("$refused")
        ends_without_window() {
            ! window_found || fail "$file on desktop \"$desktop\" opened a window"
            ! kill -0 "$refused" 2>/dev/null
        }
        wait_for "the end of the viewer of $file" ends_without_window
        status=0
        wait "$refused" || status=$?
        said="$(cat "$work/refused.stdout" "$work/refused.stderr")"
        ((status == 1)) || fail "$file on desktop \"$desktop\": exit $status: $said"
        [[ ! -s "$work/refused.stdout" && "$(wc -l <"$work/refused.stderr")" == 1 ]] ||
            fail "$file on desktop \"$desktop\": $said"
    done
    echo "ok: $file is refused before any window: $said"
done

# With another program of the prefix holding Wine's shared desktop without a
# display, the viewer, given no desktop, opens its window on one of its own
# the size of the display. (Where the shared desktop has a display, the
# window opens there.)
open_viewer shared "" "$modules/vd_epr.gau"
if grep -q "^desktop " "$out"; then
    screen_is "$screen_width" "$screen_height"
    echo "ok: $(grep '^desktop ' "$out") beside a program holding the shared desktop"
else
    echo "ok: opened on the shared desktop, which has a display here"
fi
close_viewer
echo "viewer window: all checks passed"
