#!/usr/bin/env bash
# The frames a second the viewer holds while throttle 1 of the sample panel
# is dragged up and down, at zooms 1 and 2, on a virtual X server of its own:
# the lowest and the median of the whole seconds the button was held (the
# viewer's `drag rates` line). A benchmark, not a test: the figure depends
# on the machine and on what else runs on it.
#
#   tools/drag-bench.sh [SECONDS] [RATE]    (after tools/build.sh; 10 s a zoom;
#                                            RATE frames a second asked, view --rate)
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
rate=()
asked="at the simulator's rate"
if [[ -n "${2:-}" ]]; then
    rate=(--rate "$2")
    asked="--rate $2"
fi
# Large enough for the whole panel at zoom 2, so that nothing scrolls.
export VIEWER_SCREEN=2600x2100
source "$root/tools/viewer-bench-lib.sh" "$root"
machine_line "throttle 1 dragged for $seconds s a zoom, view $asked"
printf '%-6s %-22s %-22s %s\n' zoom "lowest (frames/s)" "median (frames/s)" "seconds held"
for zoom in 1 2; do
    open_viewer "drag-$zoom" "gauge-drag-$$-$zoom,$VIEWER_SCREEN" "$root/panels/pedestal.panel" \
        --scale "$zoom" "${rate[@]}"
    # Throttle 1's slot on the panel, from near idle up toward full.
    x=$((gauge_x + 255 * zoom))
    low=$((gauge_y + 540 * zoom))
    high=$((gauge_y + 420 * zoom))
    mark
    xdotool mousemove "$x" "$low" mousedown 1
    wait_line "press" '^press '
    end=$((SECONDS + seconds + 1))
    while ((SECONDS < end)); do
        for y in $(seq "$low" $((-4 * zoom)) "$high") $(seq "$high" $((4 * zoom)) "$low"); do
            xdotool mousemove "$x" "$y"
            sleep 0.01 # about as often as a mouse reports
        done
    done
    xdotool mouseup 1
    wait_line "release" '^release$'
    xdotool key Escape
    wait_line "drag rates" '^drag rates '
    read -r _ _ lowest median held < <(grep '^drag rates' "$out" | tail -n1)
    printf '%-6s %-22s %-22s %s\n' "$zoom" "$lowest" "$median" "$held"
    close_viewer
done
