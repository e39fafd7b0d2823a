#!/usr/bin/env bash
# Installs on Debian 12 what the gauge kit and the gauge host need: the
# MinGW-w64 i686 cross compiler, CMake and make to build a gauge module,
# Pillow (python3-pil) to convert its pictures, and Wine with its 32-bit part
# and fonts to run gauge-host. Packages named as arguments are installed with
# them. Quick when all is in place.
#
#   kit/setup.sh [PACKAGE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Beside this script in the release archive; tools/ in the project.
if [[ -f "$here/as-root.sh" ]]; then
    source "$here/as-root.sh"
else
    source "$here/../../tools/as-root.sh"
fi

packages=(
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    cmake make python3-pil
    wine wine32:i386 fonts-wine fonts-liberation
    "$@"
)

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
