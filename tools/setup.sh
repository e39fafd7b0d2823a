#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: what the gauge kit
# needs (packaging/kit/setup.sh: the MinGW-w64 i686 cross toolchain, CMake,
# make, Pillow, Wine with its 32-bit part and fonts), and Ninja, GoogleTest's
# sources, nlohmann::json, Xvfb, xdotool and ImageMagick for the viewer's
# window test, jq for the benchmark table and python3-junitparser for reading
# the check's JUnit file; makes 32-bit programs run where the kernel refuses
# them; creates the Wine prefix and turns off its crash debugger.
# Idempotent, and quick when all is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packaging/kit/setup.sh ninja-build googletest nlohmann-json3-dev xvfb xdotool imagemagick jq python3-junitparser

tools/i386-emulator.sh ensure

# Wine creates its prefix on first start; do it once here rather than in
# several test processes at the same time.
export WINEDEBUG=-all
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -f "$prefix/system.reg" ]; then
    echo "setup: creating the Wine prefix $prefix"
    log="$(mktemp)"
    if ! wineboot -i >"$log" 2>&1 || ! wineserver -w || [ ! -f "$prefix/system.reg" ]; then
        echo "setup: Wine could not create its prefix $prefix:" >&2
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
fi

# A module may reset the error mode and crash its process outside every
# handler; Wine would then start winedbg, which prints a backtrace, or under
# a display shows a dialog that waits for a click. The prefix's debugger is
# a program that does nothing instead, so such a process just ends. Checked
# in the registry's files first, as starting Wine for it costs a second.
registry_has() { # FILE KEY VALUE: the line VALUE under [KEY]
    KEY="[$2]" VALUE="$3" awk 'index($0, ENVIRON["KEY"]) == 1 { inside = 1; next }
        /^\[/ { inside = 0 } inside && $0 == ENVIRON["VALUE"] { found = 1 }
        END { exit !found }' "$1"
}
aedebug='Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug'
winedbg='Software\\Wine\\WineDbg'
if ! registry_has "$prefix/system.reg" "$aedebug" '"Auto"="1"' ||
    ! registry_has "$prefix/system.reg" "$aedebug" '"Debugger"="false"' ||
    ! registry_has "$prefix/user.reg" "$winedbg" '"ShowCrashDialog"=dword:00000000'; then
    echo "setup: turning off Wine's crash debugger in $prefix"
    key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    if ! { wine reg add "$key" /v Auto /t REG_SZ /d 1 /f &&
        wine reg add "$key" /v Debugger /t REG_SZ /d false /f &&
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f; } \
        </dev/null >/dev/null 2>&1; then
        echo "setup: Wine could not change the registry of $prefix" >&2
        exit 1
    fi
fi
