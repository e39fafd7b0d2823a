#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the MinGW-w64 i686
# cross toolchain, Wine with its 32-bit part and fonts, CMake, Ninja and
# GoogleTest's sources, Xvfb, xdotool and ImageMagick for the viewer's window
# test, and jq for the benchmark table; makes 32-bit programs run where the
# kernel refuses them; creates the Wine prefix. Idempotent, and quick when all
# is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine32:i386 fonts-wine fonts-liberation
    cmake ninja-build googletest nlohmann-json3-dev
    xvfb xdotool imagemagick jq
)

source tools/as-root.sh

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    missing=("${packages[@]}")
else
    for pkg in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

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

# One Wine server for the run that follows (build or tests): every Wine start
# then only connects. Its first program starts Wine's services, which keep
# that program's output open for their lifetime: start them here, with no
# output to hold, so that no build step or test waits for an end of output
# that never comes.
wineserver -p60 2>/dev/null || true # or one is running already
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
