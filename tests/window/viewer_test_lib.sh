# What the viewer's window tests share, sourced by each with its arguments
# (ROOT MODULE_DIR FIXTURE_DIR): a virtual X server of the test's own
# (Xvfb), a program holding Wine's shared desktop without a display, and
# helpers that start the viewer under Wine, drive it with xdotool and wait,
# against a deadline, for the lines it prints.
set -euo pipefail
root="$1"
modules="$2"
fixtures="$3"
deadline_seconds="${VIEWER_TEST_DEADLINE:-180}"
for tool in Xvfb xdotool import compare; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run tools/setup.sh" >&2; exit 1; }
done

screen_size="${VIEWER_SCREEN:-1400x900}"
work="$(mktemp -d)"
pids=()
holder=""
xvfb=""
our_display="" # set once our X server runs: never touch another display's windows
cleanup() {
    # Viewers first (found by their windows), then what else was started.
    if [[ -n "$our_display" ]]; then
        for window in $(xdotool search --name "gauge-host view" 2>/dev/null); do
            kill "$(xdotool getwindowpid "$window")" 2>/dev/null || true
        done
    fi
    if [[ -n "$holder" ]]; then kill "$holder" 2>/dev/null || true; fi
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

# A Wine program without a display holds the prefix's shared desktop for the
# whole test; started first, so that where it starts Wine's session that
# desktop gets no display, as it has when others use the prefix.
mkfifo "$work/holder-input"
env -u DISPLAY wine cmd <"$work/holder-input" >"$work/holder.log" 2>&1 &
holder=$!
exec 4>"$work/holder-input"
echo "echo holding" >&4
wait_for "the program holding the shared desktop" grep -q holding "$work/holder.log"

screen_width="${screen_size%x*}"
screen_height="${screen_size#*x}"

# Each viewer runs in a Wine virtual desktop of its own, so that its screen
# coordinates are the X server's whatever else runs in the prefix.
# start_viewer NAME DESKTOP ARGS...: starts the viewer on the desktop named
# by DESKTOP (GAUGE_HOST_DESKTOP's value; empty: the viewer chooses); sets
# started (its pid) and out (its output file).
start_viewer() {
    local name="$1" desktop="$2"
    shift 2
    out="$work/$name.out"
    GAUGE_HOST_DESKTOP="$desktop" "$root/tools/gauge-host" view "$@" >"$out" 2>&1 &
    started=$!
    pids+=("$started")
}

# close_viewer: ends the viewer (found by its window) and its wrapper.
close_viewer() {
    local window
    for window in $(xdotool search --name "gauge-host view" 2>/dev/null); do
        kill "$(xdotool getwindowpid "$window")" 2>/dev/null || true
    done
    kill "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
}

# read_layout: the latest layout the viewer printed: gauge_x, gauge_y (the
# screen position of the gauge's top left pixel, scrolled out of view or
# not), gauge_width, gauge_height and zoom as shown; pane_x, pane_y,
# pane_width, pane_height, the part of the screen that shows the gauge.
read_layout() {
    read -r _ _ gauge_x gauge_y gauge_width gauge_height _ zoom < <(grep '^layout gauge' "$layout_file" | tail -n1)
    read -r _ _ pane_x pane_y pane_width pane_height < <(grep '^layout pane' "$layout_file" | tail -n1)
}

# Whether a viewer window is there. A search fails now and then on its own
# (BadWindow) when another window, a worker's say, goes while it walks the
# tree: wait_for tries it again.
window_found() { xdotool search --name "gauge-host view" >/dev/null 2>&1; }

# open_viewer NAME DESKTOP ARGS...: starts the viewer and waits until its
# window shows a frame; sets layout_file and what read_layout sets.
open_viewer() {
    start_viewer "$@"
    layout_file="$out"
    wait_for "window of $1" grep -q '^layout end' "$layout_file"
    wait_for "the window of $1" window_found
    read_layout
    xdotool mousemove 1 1
}

# screen_is WIDTH HEIGHT: the screen the viewer reports.
screen_is() {
    local reported
    reported="$(grep '^layout screen' "$out" | tail -n1)"
    [[ "$reported" == "layout screen $1 $2" ]] || fail "expected a screen of $1 x $2: $reported"
}

# mark: later waits look only at the viewer's lines printed from now on.
mark() { seen=$(wc -l <"$out"); }

# wait_line WHAT PATTERN: waits for a line after the mark that matches.
wait_line() {
    local what="$1" pattern="$2"
    printed_since_mark() { tail -n +$((seen + 1)) "$out" | grep -q -- "$pattern"; }
    wait_for "$what" printed_since_mark
}

# value_of TOKEN: the latest value the viewer applied to a variable.
value_of() { grep "^value $1 " "$out" | tail -n1 | cut -d' ' -f3; }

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
# gauge so that no tooltip covers it; waits until the viewer has handled the
# press, and with it the events it sent and the values they set.
click_at() {
    mark
    xdotool mousemove $((gauge_x + $1)) $((gauge_y + $2)) click 1 mousemove 1 1
    wait_line "press at ($1, $2)" "^press $1 $2 "
}

