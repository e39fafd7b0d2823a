#!/usr/bin/env bash
# Prints docs/benchmark.md's tables for this machine, with a line naming
# the machine and whether it runs the 32-bit code natively or under the
# emulator, and the load average beside each row: `gauge-host bench` on the
# four gauges and the sample panel, at scales 1 and 2 (each module in a
# worker process of its own, as by default), settled frames and frames where
# a variable moves (--vary), with the bare round trip of the worker's
# channel; the sample panel through a worker for each module beside the same
# panel through one worker; and `info`, `state` and `render` of one gauge
# with its worker beside the same without (--isolation none), run in turns.
# Build first (tools/build.sh).
#
#   tools/bench-table.sh [FRAMES] [RUNS]   frames a repetition (20; 5 for the panel, 2 for the
#                                          oil lamps); runs of each command (5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
frames="${1:-20}"
runs="${2:-5}"
panel_frames=$(((frames + 3) / 4))

load() {
    cut -d' ' -f1 /proc/loadavg
}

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
echo "| Gauge or panel | Scale | Callbacks (ns) | Host update (µs) | Floor (ms) | Frame (ms) | Frame / floor | Changing frame (ms) | Changing / floor | Through the worker (ms) | Changing, through the worker (ms) | The worker's cost (µs) | Bare round trip (µs) | Load |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

# figure JSON NAME: the median, 10th and 90th percentiles of one figure of
# bench --json.
figure() {
    jq -r --arg name "$2" '.. | objects | select(has($name)) | .[$name] |
        "\(.median) \(.p10) \(.p90)"' <<<"$1" | head -n1
}

# What moves in the changing frames: a needle across its dial, the
# barometric setting through its useful values, throttle 2 from reverse to
# full (on the panel too), and the first oil lamp on and off: a lamp changes
# only across its threshold, so its gauge is measured over 2 frames a
# repetition, each on the other side.
vary_of() {
    case "$(basename "$1")" in
    vd_epr.gau) echo "142=8125:24375" ;;
    ORV.Barowin.gau) echo "348=15000:17000" ;;
    vd_low_oil_press.gau) echo "148=0:22000" ;;
    *) echo "163=-4096:16384" ;;
    esac
}

for scale in 1 2; do
    for target in build/modules/vd_epr.gau build/modules/ORV.Barowin.gau \
        build/modules/vd_low_oil_press.gau build/modules/kestrum.gau panels/pedestal.panel; do
        count="$frames"
        [[ "$target" == *.panel ]] && count="$panel_frames"
        [[ "$target" == *vd_low_oil_press.gau ]] && count=2
        before="$(load)"
        json="$(tools/gauge-host bench "$target" --scale "$scale" --frames "$count" \
            --vary "$(vary_of "$target")" --json)"
        after="$(load)"
        read -r callbacks _ _ <<<"$(figure "$json" callbacks_ns)"
        read -r update _ _ <<<"$(figure "$json" update_ns)"
        read -r frame _ _ <<<"$(figure "$json" frame_ms)"
        read -r floor _ _ <<<"$(figure "$json" floor_ms)"
        read -r ratio low high <<<"$(figure "$json" frame_to_floor)"
        read -r changing _ _ <<<"$(figure "$json" changing_frame_ms)"
        read -r changing_ratio changing_low changing_high \
            <<<"$(figure "$json" changing_frame_to_floor)"
        read -r worker _ _ <<<"$(figure "$json" worker_frame_ms)"
        read -r worker_changing _ _ <<<"$(figure "$json" worker_changing_frame_ms)"
        read -r cost _ _ <<<"$(figure "$json" worker_cost_us)"
        read -r round_trip _ _ <<<"$(figure "$json" round_trip_us)"
        LC_ALL=C awk -v name="$(basename "$target")" -v scale="$scale" -v callbacks="$callbacks" \
            -v update="$update" -v frame="$frame" -v floor="$floor" -v ratio="$ratio" \
            -v low="$low" -v high="$high" -v changing="$changing" \
            -v changing_ratio="$changing_ratio" -v changing_low="$changing_low" \
            -v changing_high="$changing_high" -v worker="$worker" \
            -v worker_changing="$worker_changing" -v cost="$cost" -v round_trip="$round_trip" \
            -v load="$before–$after" 'BEGIN {
                printf "| %s | %d | %.0f | %.1f | %.2f | %.2f | %.1f× (%.1f–%.1f) | %.2f | %.1f× (%.1f–%.1f) | %.3f | %.3f | %.0f | %.1f | %s |\n",
                    name, scale, callbacks, update / 1000, floor, frame, ratio, low, high,
                    changing, changing_ratio, changing_low, changing_high, worker,
                    worker_changing, cost, round_trip, load
            }'
    done
done

echo
echo "| Sample panel | Scale | A worker for each module (ms) | One worker (ms) | A worker each / one worker | Load |"
echo "|---|---:|---:|---:|---:|---:|"
for scale in 1 2; do
    before="$(load)"
    json="$(tools/gauge-host bench panels/pedestal.panel --scale "$scale" --frames "$panel_frames" --json)"
    after="$(load)"
    read -r each _ _ <<<"$(figure "$json" worker_frame_ms)"
    read -r one _ _ <<<"$(figure "$json" one_worker_frame_ms)"
    read -r ratio low high <<<"$(figure "$json" workers_to_one_worker)"
    LC_ALL=C awk -v scale="$scale" -v each="$each" -v one="$one" -v ratio="$ratio" \
        -v low="$low" -v high="$high" -v load="$before–$after" 'BEGIN {
            printf "| pedestal.panel | %d | %.3f | %.3f | %.2f× (%.2f–%.2f) | %s |\n",
                scale, each, one, ratio, low, high, load
        }'
done

# seconds WORDS...: how long the tool takes for one command, by the wall clock.
seconds() {
    local start end
    start="$(date +%s.%N)"
    tools/gauge-host "$@" >/dev/null
    end="$(date +%s.%N)"
    LC_ALL=C awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f\n", end - start }'
}

median() {
    sort -g | awk '{ value[NR] = $1 } END {
        printf "%.2f\n", NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'
}

echo
echo "| Command on vd_epr.gau | With its worker (s) | --isolation none (s) | With / without | Load |"
echo "|---|---:|---:|---:|---:|"
out="$(mktemp --suffix=.png)"
trap 'rm -f "$out"' EXIT
for command in info state render; do
    words=("$command" build/modules/vd_epr.gau)
    [[ "$command" == render ]] && words+=(-o "$out")
    before="$(load)"
    with=()
    without=()
    for ((run = 0; run < runs; ++run)); do
        with+=("$(seconds "${words[@]}")")
        without+=("$(seconds "${words[@]}" --isolation none)")
    done
    after="$(load)"
    with_median="$(printf '%s\n' "${with[@]}" | median)"
    without_median="$(printf '%s\n' "${without[@]}" | median)"
    LC_ALL=C awk -v command="$command" -v with="$with_median" -v without="$without_median" \
        -v load="$before–$after" 'BEGIN {
            printf "| %s | %.2f | %.2f | %.2f× | %s |\n", command, with, without, with / without, load
        }'
done
