#!/usr/bin/env bash
# What the viewer costs while nothing changes: the sample panel left alone,
# running and then paused, on a virtual X server of its own. Counts the
# processor time of the viewer, its workers and Wine's server of the prefix
# over the same seconds, in percent of one core. A benchmark, not a test:
# the figures depend on the machine and on what else runs on it.
#
#   tools/idle-bench.sh [SECONDS] [VIEW OPTIONS...]   (after tools/build.sh; 20 s each)
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
shift || true
export VIEWER_SCREEN=1400x1050
source "$root/tools/viewer-bench-lib.sh" "$root"
prefix="${WINEPREFIX:-$HOME/.wine}"
ticks_per_second="$(getconf CLK_TCK)"

# ticks KIND: processor ticks (user and system) of the prefix's processes of
# one kind: viewer (gauge-host.exe view), worker (gauge-host.exe --worker) or
# server (wineserver).
ticks() {
    local kind="$1" total=0 pid line stat
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        line="$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" || continue
        case "$kind" in
        viewer) [[ "$line" == *gauge-host.exe*" view "* ]] || continue ;;
        worker) [[ "$line" == *gauge-host.exe*" --worker "* ]] || continue ;;
        server) [[ "$line" == *wineserver* ]] || continue ;;
        esac
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$prefix" || continue
        # The fields after the command's name, which may hold spaces.
        read -r -a stat 2>/dev/null < <(sed 's/^.*) //' "/proc/$pid/stat") || continue
        total=$((total + stat[11] + stat[12]))
    done
    echo "$total"
}

# measure LABEL: the percentages of a core over $seconds seconds.
measure() {
    local before=() after=() kind percent total=0 i
    for kind in viewer worker server; do before+=("$(ticks "$kind")"); done
    local started_at=$EPOCHREALTIME
    sleep "$seconds"
    local elapsed
    elapsed="$(echo "$EPOCHREALTIME - $started_at" | bc)"
    for kind in viewer worker server; do after+=("$(ticks "$kind")"); done
    local row=("$1")
    for i in 0 1 2; do
        percent="$(echo "scale=2; 100 * (${after[i]} - ${before[i]}) / $ticks_per_second / $elapsed" | bc)"
        row+=("$percent")
        total="$(echo "$total + $percent" | bc)"
    done
    row+=("$total")
    printf '%-9s %-9s %-9s %-9s %s\n' "${row[@]}"
}

machine_line "the sample panel left alone for $seconds s, view $*"
open_viewer idle "gauge-idle-$$,$VIEWER_SCREEN" "$root/panels/pedestal.panel" "$@"
# Past the start: the first frames, the fitting and the rows.
sleep 3
printf '%-9s %-9s %-9s %-9s %s\n' "" viewer workers "Wine srv" "together (% of a core)"
measure running
mark
xdotool mousemove $((gauge_x + 5)) $((gauge_y - 30)) click 1 key space
wait_line "pause" '^paused$'
sleep 1
measure paused
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
close_viewer
