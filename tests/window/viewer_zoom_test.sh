#!/usr/bin/env bash
# The viewer on screens smaller than what it shows: the window stays inside
# the work area and the gauge pane scrolls; the zoom keys, Ctrl and the wheel
# change the zoom; and a click after scrolling or zooming reaches the control
# under the pointer. It waits on the lines the viewer prints (zoom, scroll,
# layout, press), never on fixed sleeps.
#
#   viewer_zoom_test.sh ROOT MODULE_DIR FIXTURE_DIR
source "$(dirname "$0")/viewer_test_lib.sh" "$@"
panel="$root/panels/pedestal.panel"
# Throttle 1 of the panel's quadrant, in panel pixels.
throttle=(255 548)

# inside_work_area: the window lies wholly inside the work area it reports.
inside_work_area() {
    local x y w h wx wy ww wh
    read -r _ _ x y w h _ wx wy ww wh < <(grep '^layout window' "$out" | tail -n1)
    ((x >= wx && y >= wy && x + w <= wx + ww && y + h <= wy + wh)) ||
        fail "the window ($x, $y, $w x $h) is not inside the work area ($wx, $wy, $ww x $wh)"
}

# on_screen X Y: the screen point of a gauge pixel at the zoom shown, its
# centre as scaled; sets at_x, at_y.
on_screen() {
    read -r at_x at_y < <(awk -v x="$1" -v y="$2" -v z="$zoom" -v gx="$gauge_x" -v gy="$gauge_y" \
        'BEGIN { printf "%d %d\n", gx + int((x + 0.5) * z), gy + int((y + 0.5) * z) }')
}

# in_pane X Y: whether a screen point shows the gauge.
in_pane() {
    (($1 >= pane_x && $1 < pane_x + pane_width && $2 >= pane_y && $2 < pane_y + pane_height))
}

# zoom_keys ZOOM KEYS...: presses the keys (with the window focused through its
# status line) and waits for the zoom they give.
zoom_keys() {
    local expected="$1"
    shift
    mark
    xdotool mousemove $((pane_x + 5)) $((pane_y - 30)) click 1 key "$@"
    wait_line "zoom $expected after $*" "^zoom $expected\$"
    wait_line "layout after zoom $expected" '^layout end'
    read_layout
}

# Without --scale the panel opens fitted: all of it in view beside the side
# column, which H hides (the window narrows to the panel) and shows again.
open_viewer fitted "gauge-viewer-zoom-$$-fitted,1280x800" "$panel"
inside_work_area
((gauge_width <= pane_width && gauge_height <= pane_height)) ||
    fail "opened at zoom $zoom: $gauge_width x $gauge_height in a pane of $pane_width x $pane_height"
window_width() { grep '^layout window' "$out" | tail -n1 | cut -d' ' -f5; }
# toggle_column SHOWN: H, and the layout that follows with the column SHOWN.
toggle_column() {
    mark
    xdotool mousemove $((pane_x + 5)) $((pane_y - 30)) click 1 key h
    wait_line "the side column $1" "^column $1\$"
    wait_line "layout with the side column $1" '^layout end'
}
beside="$(window_width)"
toggle_column hidden
alone="$(window_width)"
((alone < beside)) || fail "without the side column the window is $alone wide, with it $beside"
toggle_column shown
[[ "$(window_width)" == "$beside" ]] ||
    fail "the side column shown again leaves the window $(window_width) wide, not $beside"
echo "ok: opened fitted at zoom $zoom ($gauge_width x $gauge_height), H hides and shows the side column"
close_viewer

# A panel taller and, beside the rows, wider than the screen: the window opens
# inside the work area, the pane scrolls under the wheel, and a click on the
# scrolled panel lands on the throttle.
# opens_inside SIZE: the panel on a desktop of that size.
opens_inside() {
    open_viewer "panel-$1" "gauge-viewer-zoom-$$-$1,$1" "$panel" --scale 1
    inside_work_area
    ((pane_height < gauge_height)) || fail "$1: the panel ($gauge_height high) fits a pane $pane_height high"
    echo "ok: $1: the window is inside the work area, the pane shows $pane_width x $pane_height of $gauge_width x $gauge_height"
}
opens_inside 1280x800
close_viewer
opens_inside 800x600

# There the rows and the log scroll under the wheel, down and (with Shift)
# across, and a control of a scrolled row still sets its variable: the gear
# lever's check box, beyond the window's edge until then.
read -r _ _ _ lever_x lever_y < <(grep '^layout choice 331 ' "$out" | tail -n1)
mark
xdotool mousemove $((pane_x + pane_width + 40)) "$lever_y" click 5 keydown shift click 5 click 5 click 5 keyup shift mousemove 1 1
wait_line "the rows scrolled" '^layout choice 331 '
wait_for "the rows scrolled across" eval '(($(grep "^layout choice 331 " "$out" | tail -n1 | cut -d" " -f4) < lever_x - 150))'
read -r _ _ _ scrolled_x scrolled_y < <(grep '^layout choice 331 ' "$out" | tail -n1)
((scrolled_y < lever_y)) || fail "the wheel left the gear lever's row at $scrolled_y (from $lever_y)"
mark
xdotool mousemove "$scrolled_x" "$scrolled_y" click 1 mousemove 1 1
wait_line "the gear lever raised from its scrolled row" '^set 331 0$'
echo "ok: the rows scroll, and the gear lever's check box, scrolled, sets it"
on_screen "${throttle[@]}"
# A notch at a time, each waited for, so that the layout read is the one
# after the last scroll.
for _ in 1 2 3; do
    in_pane "$at_x" "$at_y" && break
    mark
    xdotool mousemove $((pane_x + pane_width / 2)) $((pane_y + pane_height / 2)) click 5 mousemove 1 1
    wait_line "scrolled down by the wheel" '^scroll 0 [1-9]'
    wait_line "layout after the scroll" '^layout end'
    read_layout
    on_screen "${throttle[@]}"
done
in_pane "$at_x" "$at_y" || fail "the throttle at ($at_x, $at_y) is still out of view"
idle="$(value_of 128)"
click_at "${throttle[@]}"
[[ "$(value_of 128)" != "$idle" ]] || fail "the click on the scrolled panel left throttle 1 at $idle"
echo "ok: a click on the scrolled panel moved throttle 1"

# The zoom keys step up and down and fit the panel to the window.
zoom_keys 1.25 plus
zoom_keys 1 minus
zoom_keys '0\.[0-9]*' 0
((gauge_width <= pane_width && gauge_height <= pane_height)) ||
    fail "fitted at $zoom, $gauge_width x $gauge_height is larger than the pane ($pane_width x $pane_height)"
echo "ok: the keys zoom, and 0 fits the panel ($zoom) into $pane_width x $pane_height"

# Ctrl and the wheel zoom in about the pointer: the throttle stays under it,
# and a click there reaches it.
fitted="$zoom"
on_screen "${throttle[@]}"
mark
xdotool mousemove "$at_x" "$at_y" keydown ctrl click 4 keyup ctrl
wait_line "zoom by Ctrl and the wheel" '^zoom '
wait_line "layout after the wheel's zoom" '^layout end'
read_layout
awk -v a="$zoom" -v b="$fitted" 'BEGIN { exit !(a > b) }' || fail "Ctrl and the wheel up zoomed from $fitted to $zoom"
mark
xdotool click 1 mousemove 1 1
wait_line "press at the pointer" '^press [0-9]* [0-9]* area '
read -r _ x y _ < <(tail -n +$((seen + 1)) "$out" | grep '^press ' | head -n1)
((x - throttle[0] <= 2 && throttle[0] - x <= 2 && y - throttle[1] <= 2 && throttle[1] - y <= 2)) ||
    fail "at zoom $zoom the pointer left on (${throttle[*]}) pressed ($x, $y)"
echo "ok: Ctrl and the wheel zoomed from $fitted to $zoom about the pointer, and a click there pressed ($x, $y)"
close_viewer

# A fractional --scale: the quadrant at one and a half times its size, its
# throttle slot clicked through the zoom.
open_viewer quadrant "gauge-viewer-zoom-$$-quadrant,1280x800" "$modules/kestrum.gau" --scale 1.5
[[ "$zoom" == 1.5 && "$gauge_width" == 480 ]] || fail "--scale 1.5 shows $gauge_width pixels wide at $zoom"
on_screen 108 60
mark
xdotool mousemove "$at_x" "$at_y" click 1 mousemove 1 1
wait_line "press at (108, 60) zoomed" '^press 108 60 area '
echo "ok: --scale 1.5, and a click lands on the throttle slot"
close_viewer
echo "viewer zoom: all checks passed"
