#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the MinGW-w64 i686
# cross toolchain, Wine with its 32-bit part and fonts, CMake, Ninja and
# GoogleTest's sources. Idempotent, and quick when everything is present.
set -euo pipefail

packages=(
	gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
	wine wine32:i386 fonts-wine fonts-liberation
	cmake ninja-build googletest nlohmann-json3-dev
)

as_root() {
	if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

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

# Wine creates its prefix on first start; do it once here rather than in
# several test processes at the same time.
export WINEDEBUG=-all
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -f "$prefix/system.reg" ]; then
	echo "setup: creating the Wine prefix $prefix"
	wineboot -i >/dev/null 2>&1 || true
	wineserver -w || true
fi
