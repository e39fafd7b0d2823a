# What the viewer's benchmarks (drag-bench.sh, idle-bench.sh) share, sourced
# with ROOT after VIEWER_SCREEN is set: the window tests' helpers (a virtual
# X server of their own, the viewer started and driven on it) and a first
# line that says what machine the figures come from.
source "$1/tests/window/viewer_test_lib.sh" "$1" "$1/build/modules" ""

emulated() {
    [[ -n "${PANEL_IN_EMULATOR:-}" ]] && return 0
    local entry=/proc/sys/fs/binfmt_misc/panel-gauges-i386
    [[ -r "$entry" ]] && [[ "$(head -n1 "$entry")" == enabled ]]
}

# machine_line WHAT: the machine, its load, how 32-bit code runs on it, and
# what the benchmark does.
machine_line() {
    local how=natively
    if emulated; then how="under qemu user-mode emulation"; fi
    echo "Linux $(uname -r), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg); 32-bit code runs $how; $1"
}
