#!/usr/bin/env bash
# The viewer's real window, driven as a user drives it: a virtual X server of
# this test's own (Xvfb), the viewer under Wine on it, clicks and drags with
# xdotool, and screenshots of the screen compared by pixels (ImageMagick's
# import and compare).
#
#   viewer_window_test.sh ROOT MODULE_DIR FIXTURE_DIR
#
# The emulated machines are slow, so every wait polls against a generous
# deadline instead of sleeping for a fixed time.
set -euo pipefail
root="$1"
modules="$2"
fixtures="$3"
deadline_seconds="${VIEWER_TEST_DEADLINE:-180}"
for tool in Xvfb xdotool import compare; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run tools/setup.sh" >&2; exit 1; }
done

screen_size=1400x900
work="$(mktemp -d)"
pids=()
xvfb=""
our_display="" # set once our X server runs: never touch another display's windows
cleanup() {
    # Viewers first (found by their windows), then the desktops started for them.
    if [[ -n "$our_display" ]]; then
        for window in $(xdotool search --name "gauge-host view" 2>/dev/null); do
            kill "$(xdotool getwindowpid "$window")" 2>/dev/null || true
        done
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for out in "$work"/*.out; do [[ -f "$out" ]] && { echo "--- $out" >&2; cat "$out" >&2; }; done
    exit 1
}

# Polls `condition` (a command) every half second until it holds or the
# deadline passes.
wait_for() {
    local what="$1"
    shift
    local end=$((SECONDS + deadline_seconds))
    until "$@"; do
        ((SECONDS < end)) || fail "no $what within ${deadline_seconds} s"
        sleep 0.5
    done
}

# A display number nobody uses: Xvfb picks it and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "X display" test -s "$work/display"
our_display=":$(head -n1 "$work/display")"
export DISPLAY="$our_display"
export WINEDEBUG=-all
echo "Xvfb on $DISPLAY"

# Each viewer runs in a Wine virtual desktop of its own that fills the
# screen, so that its screen coordinates are the X server's, and so that it
# never depends on the desktop that other Wine programs of the same Wine
# server share (one started without a display takes no windows).
# start_viewer NAME ARGS...: starts the viewer; sets started (the pid of the
# desktop started for it) and out (its output file).
start_viewer() {
    local name="$1"
    shift
    out="$work/$name.out"
    GAUGE_HOST_DESKTOP="gauge-viewer-test-$$-$name,$screen_size" \
        "$root/tools/gauge-host" view "$@" >"$out" 2>&1 &
    started=$!
    pids+=("$started")
}

# close_viewer: ends the viewer (found by its window) and its desktop.
close_viewer() {
    local window
    for window in $(xdotool search --name "gauge-host view" 2>/dev/null); do
        kill "$(xdotool getwindowpid "$window")" 2>/dev/null || true
    done
    kill "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
}

# open_viewer NAME ARGS...: starts the viewer and waits until its window
# shows a frame; sets gauge_x, gauge_y (screen position of the gauge),
# gauge_width, gauge_height and layout_file.
open_viewer() {
    start_viewer "$@"
    layout_file="$out"
    wait_for "window of $1" grep -q '^layout end' "$layout_file"
    xdotool search --sync --name "gauge-host view" >/dev/null
    read -r _ _ gauge_x gauge_y gauge_width gauge_height _ < <(grep '^layout gauge' "$layout_file" | tail -n1)
    xdotool mousemove 1 1
}

# shot FILE X Y W H: the screen region of the gauge at background pixels.
shot() {
    import -window root -crop "$4x$5+$((gauge_x + $2))+$((gauge_y + $3))" +repage "$1"
}

# Whether two pictures differ in more than a few pixels.
differ() {
    local count
    count="$(compare -metric AE "$1" "$2" null: 2>&1 || true)"
    [[ "${count%% *}" =~ ^[0-9.e+]+$ ]] && (($(printf '%.0f' "${count%% *}") > 20))
}

# changes NAME X Y W H: waits until the region differs from its shot NAME.
changes() {
    local name="$1"
    shift
    check_change() {
        shot "$work/$name-after.png" "$@"
        differ "$work/$name-before.png" "$work/$name-after.png"
    }
    wait_for "change in $name" check_change "$@"
    echo "ok: $name changed"
}

# click_at X Y: a click at a background pixel, then the pointer leaves the
# gauge so that no tooltip covers it.
click_at() {
    xdotool mousemove $((gauge_x + $1)) $((gauge_y + $2)) click 1 mousemove 1 1
}

# The quadrant: a throttle slot and the gear lever.
open_viewer quadrant "$modules/kestrum.gau"
throttle_column=(89 40 40 270)
gear_lever=(248 68 52 75)
gear_lights=(248 4 64 50)
shot "$work/throttle-before.png" "${throttle_column[@]}"
shot "$work/lever-before.png" "${gear_lever[@]}"
shot "$work/lights-before.png" "${gear_lights[@]}"
click_at 108 60
changes throttle "${throttle_column[@]}"
click_at 274 100
changes lever "${gear_lever[@]}"
changes lights "${gear_lights[@]}"

close_viewer

# The EPR gauge: dragging token 142's slider across moves the needle.
open_viewer epr "$modules/vd_epr.gau"
read -r _ _ _ _ thumb_x thumb_y _ _ channel_right < <(grep '^layout slider 142 ' "$layout_file" | tail -n1)
dial=(0 0 "$gauge_width" "$gauge_height")
shot "$work/dial-before.png" "${dial[@]}"
xdotool mousemove "$thumb_x" "$thumb_y" mousedown 1
for x in $(seq "$thumb_x" 20 $((channel_right - 40))); do xdotool mousemove "$x" "$thumb_y"; done
xdotool mouseup 1 mousemove 1 1
changes dial "${dial[@]}"
close_viewer

# settled FILE X Y W H: waits until the region stops changing; FILE holds it.
settled() {
    local file="$1"
    shift
    check_settled() {
        shot "$file" "$@"
        sleep 1
        shot "$file.next.png" "$@"
        ! differ "$file" "$file.next.png"
    }
    wait_for "still picture" check_settled "$@"
}

# The sample panel: the quadrant lies at (57, 250) at twice its size, so its
# first throttle slot is at panel pixels (235, 330). A click there moves the
# throttle; a drag upwards leaves it where a click at the drag's end does.
open_viewer panel "$root/panels/pedestal.panel"
panel_throttle=(235 330 80 300)
shot "$work/panel-throttle-before.png" "${panel_throttle[@]}"
click_at 255 548
changes panel-throttle "${panel_throttle[@]}"
xdotool mousemove $((gauge_x + 255)) $((gauge_y + 548)) mousedown 1
for y in $(seq 540 -20 420); do xdotool mousemove $((gauge_x + 255)) $((gauge_y + y)); done
xdotool mouseup 1 mousemove 1 1
# On a busy machine the drag may be drawn after a still second: wait for it
# first, then for the picture to settle.
cp "$work/panel-throttle-after.png" "$work/panel-drag-before.png"
changes panel-drag "${panel_throttle[@]}"
settled "$work/panel-dragged.png" "${panel_throttle[@]}"
differ "$work/panel-throttle-after.png" "$work/panel-dragged.png" || fail "the drag did not move the throttle"
click_at 255 420
settled "$work/panel-clicked.png" "${panel_throttle[@]}"
! differ "$work/panel-dragged.png" "$work/panel-clicked.png" ||
    fail "the drag and a click at its end leave the throttle in different places"
echo "ok: panel click and drag"
close_viewer

# A module that faults, or whose callback never returns, stops the cycle with
# the reason, and the window stays.
stops() {
    local name="$1" pattern="$2"
    shift 2
    start_viewer "$name" "$@"
    wait_for "report of $name" grep -q "^stopped: .*$pattern" "$out"
    kill -0 "$started" 2>/dev/null || fail "the viewer of $name ended"
    xdotool search --name "gauge-host view" >/dev/null || fail "the window of $name is gone"
    echo "ok: $name: $(grep '^stopped:' "$out")"
    close_viewer
}
stops fault "module code faulted" "$fixtures/probe.gau" --set 11=-2
stops hang "\(hung\|hangs\)" "$fixtures/probe.gau" --set 11=-3
echo "viewer window: all checks passed"
