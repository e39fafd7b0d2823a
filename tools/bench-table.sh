#!/usr/bin/env bash
# Prints the README's benchmark table for this machine: `gauge-host bench`
# on the four gauges and the sample panel, at scales 1 and 2 (each module in
# a worker process of its own, as by default), with a line
# naming the machine and whether it runs the 32-bit code natively or under
# the emulator. Build first (tools/build.sh).
#
#   tools/bench-table.sh [FRAMES]    frames a repetition (20; 5 for the panel)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
frames="${1:-20}"
panel_frames=$(((frames + 3) / 4))

emulated() {
    [[ -n "${PANEL_IN_EMULATOR:-}" ]] && return 0
    local entry=/proc/sys/fs/binfmt_misc/panel-gauges-i386
    [[ -r "$entry" ]] && [[ "$(head -n1 "$entry")" == enabled ]]
}

cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
if emulated; then
    how="under qemu user-mode emulation"
else
    how="natively"
fi
echo "Machine: Linux $(uname -r), ${cpu:-unknown CPU}, $(nproc) cores; 32-bit code runs $how."
echo
echo "| Gauge or panel | Scale | Callbacks (ns) | Host update (µs) | Frame (ms) | Floor (ms) | Frame / floor | Through the worker (ms) | The worker's cost (µs) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"

# figure JSON NAME: the median, least and most of one figure of bench --json.
figure() {
    jq -r --arg name "$2" '.. | objects | select(has($name)) | .[$name] |
        "\(.median) \(.min) \(.max)"' <<<"$1" | head -n1
}

for scale in 1 2; do
    for target in build/modules/vd_epr.gau build/modules/ORV.Barowin.gau \
        build/modules/vd_low_oil_press.gau build/modules/kestrum.gau panels/pedestal.panel; do
        count="$frames"
        [[ "$target" == *.panel ]] && count="$panel_frames"
        json="$(tools/gauge-host bench "$target" --scale "$scale" --frames "$count" --json)"
        read -r callbacks _ _ <<<"$(figure "$json" callbacks_ns)"
        read -r update _ _ <<<"$(figure "$json" update_ns)"
        read -r frame _ _ <<<"$(figure "$json" frame_ms)"
        read -r floor _ _ <<<"$(figure "$json" floor_ms)"
        read -r ratio least most <<<"$(figure "$json" frame_to_floor)"
        read -r worker _ _ <<<"$(figure "$json" worker_frame_ms)"
        read -r cost _ _ <<<"$(figure "$json" worker_cost_us)"
        LC_ALL=C awk -v name="$(basename "$target")" -v scale="$scale" -v callbacks="$callbacks" \
            -v update="$update" -v frame="$frame" -v floor="$floor" -v ratio="$ratio" \
            -v least="$least" -v most="$most" -v worker="$worker" -v cost="$cost" 'BEGIN {
                printf "| %s | %d | %.0f | %.1f | %.2f | %.2f | %.1f× (%.1f–%.1f) | %.3f | %.0f |\n",
                    name, scale, callbacks, update / 1000, frame, floor, ratio, least, most,
                    worker, cost
            }'
    done
done
