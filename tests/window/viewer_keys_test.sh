#!/usr/bin/env bash
# The viewer's keys and its reloading of a rebuilt module, in its real window
# under Xvfb, driven with xdotool: each key is checked by the line the viewer
# prints once it has acted, a rebuild by writing the module's file as a
# linker does (in place, or a new file renamed over it).
#
#   viewer_keys_test.sh ROOT MODULE_DIR FIXTURE_DIR
#
# Every wait polls against a deadline; none sleeps for a fixed time.
source "$(dirname "$0")/viewer_test_lib.sh" "$@"
cd "$work" # where the viewer saves its pictures

# `view -h` lists the keys from the same table as the window.
"$root/tools/gauge-host" view -h >"$work/view-help.txt"
for key in "Space or P" "Ctrl+S or S" "R or F5" "Esc" "Ctrl+A"; do
    grep -q "^  $key\$" "$work/view-help.txt" || fail "view -h lists no $key: $(cat "$work/view-help.txt")"
done

# keys KEY...: the keys typed into the viewer, which the click on its status
# line gives the keyboard.
keys() {
    xdotool mousemove $((gauge_x + 5)) $((gauge_y - 30)) click 1 key "$@"
}

# ended: the viewer's wrapper is gone (or left only for us to reap).
ended() {
    local state
    state="$(ps -o stat= -p "$started" 2>/dev/null || true)"
    [[ -z "$state" || "$state" == Z* ]]
}

# type_value TOKEN TEXT [LINE]: the text typed over all of a value box, then
# Enter; waits for the line that applies it (a `set` of the value).
type_value() {
    local box_x box_y
    read -r _ _ _ box_x box_y _ < <(grep "^layout value $1 " "$layout_file" | tail -n1)
    mark
    xdotool mousemove "$box_x" "$box_y" click 1 key ctrl+a type "$2"
    xdotool key Return mousemove 1 1
    wait_line "$1 set to $2 from its value box" "${3:-^set $1 $2\$}"
}

# A rebuilt module under the viewer: a copy of the EPR gauge of the test's own.
cp "$modules/vd_epr.gau" "$work/epr.gau"
open_viewer epr "gauge-viewer-test-$$-epr" "$work/epr.gau"

# Every value box holds the value the gauge started with.
boxes=0
while read -r _ _ token _ _ text; do
    [[ "$text" == "$(value_of "$token")" ]] ||
        fail "the value box of $token shows \"$text\", the gauge's value is $(value_of "$token")"
    boxes=$((boxes + 1))
done < <(grep '^layout value ' "$layout_file")
((boxes > 0)) || fail "no value box in the layout"
echo "ok: $boxes value boxes show their values at start"
start_value="$(value_of 142)"

# Ctrl+A selects the box's text, so that what is typed replaces it.
type_value 142 20000
echo "ok: Ctrl+A in a value box"

# Enter in a box hands the keyboard back to the gauge, which Wine's X11
# driver completes after the `set` line: a key the gauge answers shows it has,
# before another box is clicked (a click racing it may lose the box's focus).
mark
keys Home
wait_line "reset" '^reset$'

# A test signal typed into a value box: the variable follows it, within its
# range, frame after frame, until a value is set by hand.
type_value 142 "sine 10000 14000 2" '^signal 142 sine 10000 14000 2$'
following() { (($(tail -n +$((seen + 1)) "$out" | grep -c '^value 142 ') >= 3)); }
wait_for "142 following the sine" following
while read -r _ _ value; do
    awk -v v="$value" 'BEGIN { exit !(v >= 10000 && v <= 14000) }' ||
        fail "the sine from 10000 to 14000 set 142 to $value"
done < <(tail -n +$((seen + 1)) "$out" | grep '^value 142 ')
echo "ok: a test signal moves 142 within its range"

mark
keys p
wait_line "pause" '^paused$'
# Paused, a value set is still drawn.
dial=(0 0 "$gauge_width" "$gauge_height")
shot "$work/paused-dial-before.png" "${dial[@]}"
type_value 142 12000
changes paused-dial "${dial[@]}"
mark
keys period
wait_line "one frame on ." '^step$'
mark
keys n
wait_line "one frame on N" '^step$'
# The value set by hand ended the signal.
[[ "$(value_of 142)" == 12000 ]] || fail "a frame after 142 was set to 12000 left it at $(value_of 142)"
mark
keys space
wait_line "resume" '^resumed$'
echo "ok: pause, step and resume"

mark
keys Home
wait_line "reset" '^reset$'
[[ "$(value_of 142)" == "$start_value" ]] || fail "reset left 142 at $(value_of 142), not $start_value"
echo "ok: reset to $start_value"

# Saved pictures are the gauge pane, at its size, each in a file of its own.
saved=()
for key in ctrl+s s; do
    mark
    keys "$key"
    wait_line "picture saved on $key" '^saved '
    saved+=("$(tail -n +$((seen + 1)) "$out" | grep '^saved ' | head -n1 | cut -d' ' -f2-)")
done
[[ "${saved[0]}" != "${saved[1]}" ]] || fail "two saves wrote the one file ${saved[0]}"
for file in "${saved[@]}"; do
    [[ "$(identify -format '%m %w %h' "$file")" == "PNG $gauge_width $gauge_height" ]] ||
        fail "$file is not a PNG picture of the gauge ($gauge_width x $gauge_height)"
done
echo "ok: saved ${saved[*]}"

type_value 142 12000
mark
keys r
wait_line "reload on R" '^reload$'
[[ "$(value_of 142)" == 12000 ]] || fail "reload on R left 142 at $(value_of 142), not 12000"

# The module rewritten in place, then a new file renamed over it: each is
# reloaded on its own, with the values kept. The checked build is another
# file of the same gauge.
mark
cat "$modules/../modules-checked/vd_epr.gau" >"$work/epr.gau"
wait_line "reload after a rewrite in place" '^reload$'
[[ "$(value_of 142)" == 12000 ]] || fail "the reload left 142 at $(value_of 142), not 12000"
mark
cp "$modules/vd_epr.gau" "$work/epr.new"
mv "$work/epr.new" "$work/epr.gau"
wait_line "reload after a rename over the module" '^reload$'
[[ "$(value_of 142)" == 12000 ]] || fail "the reload left 142 at $(value_of 142), not 12000"
echo "ok: reloaded on R, after a rewrite and after a rename, 142 kept at 12000"

# A file that is no module: the gauge loaded before goes on, drawing frames.
mark
echo "not a module" >"$work/epr.gau"
wait_line "failed reload" '^reload failed: '
reason="$(tail -n +$((seen + 1)) "$out" | grep '^reload failed: ')"
[[ "$reason" == *epr.gau* && "$reason" != *gauge-host-view* ]] ||
    fail "the failed reload names no file of the user's: $reason"
mark
keys p period
wait_line "a frame of the module before the failed reload" '^step$'
echo "ok: $reason; the module before it runs on"

mark
keys Escape
wait_for "the window to close on Esc" ended
echo "ok: Esc closed the viewer"

# A module whose mouse handler crashes its worker: its next build starts it
# again.
cp "$fixtures/rogue_handler_loses_stack.gau" "$work/crash.gau"
open_viewer crash "gauge-viewer-test-$$-crash" "$work/crash.gau"
mark
xdotool mousemove $((gauge_x + 10)) $((gauge_y + 10)) click 1 mousemove 1 1
wait_line "report of the worker's death" "^stopped: .*the module's process"
mark
cp "$fixtures/rogue_handler_loses_stack.gau" "$work/crash.new"
mv "$work/crash.new" "$work/crash.gau"
wait_line "restart on the rebuild" '^restart$'
echo "ok: the crashed module restarted when rebuilt"
close_viewer

# A panel is reloaded whole when one of its modules is rebuilt; each module
# runs in a worker of its own, which loads a copy too.
cp "$modules/vd_epr.gau" "$work/epr.gau"
cat >"$work/two.panel" <<PANEL
[panel]
size = 400, 260
colour = 0, 0, 0
[gauges]
epr.gau, VD_EPR, 0, 0
$modules/vd_low_oil_press.gau, vd_low_oil_press, 200, 0
PANEL
open_viewer panel "gauge-viewer-test-$$-panel" "$work/two.panel"
type_value 142 15000
# Only what changed is drawn again: 142 moves the EPR gauge's needle and
# digits alone, in less than the gauge (its own size, 334 x 371, at 0 0);
# once it has settled, a frame changes nothing and draws nothing.
wait_line "the EPR gauge drawn again" '^drawn '
while read -r _ x y w h; do
    ((x + w <= 334 && w * h < 334 * 260)) ||
        fail "setting 142 drew $x $y $w $h of the panel again, more than the EPR gauge changed"
done < <(tail -n +$((seen + 1)) "$out" | grep '^drawn ')
mark
keys p
wait_line "pause" '^paused$'
calm_frame() {
    mark
    keys period
    wait_line "one frame" '^step$'
    ! tail -n +$((seen + 1)) "$out" | grep -q '^drawn '
}
wait_for "a frame that draws nothing" calm_frame
mark
keys p
wait_line "resume" '^resumed$'
echo "ok: a panel frame draws only the gauge that changed, and nothing once it settled"
mark
cp "$modules/vd_epr.gau" "$work/epr.new"
mv "$work/epr.new" "$work/epr.gau"
wait_line "the panel reloaded" '^reload$'
[[ "$(value_of 142)" == 15000 ]] || fail "the panel's reload left 142 at $(value_of 142), not 15000"
echo "ok: the panel reloaded when its module was rebuilt, 142 kept at 15000"
# The panel file itself, edited: reloaded; edited wrongly: the panel before
# runs on, and the reason is told.
mark
sed -i 's/^size = 400, 260$/size = 420, 260/' "$work/two.panel"
wait_line "the edited panel reloaded" '^reload$'
[[ "$(value_of 142)" == 15000 ]] || fail "the panel file's reload left 142 at $(value_of 142)"
mark
echo "nonsense line" >>"$work/two.panel"
wait_line "the broken panel refused" '^reload failed: .*two.panel'
echo "ok: the panel reloaded when its file was edited, and ran on when it was broken"
close_viewer
echo "viewer keys: all checks passed"
