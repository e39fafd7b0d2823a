#!/usr/bin/env bash
# Keeps the Wine prefix's server, its services and its desktop up for as
# long as process OWNER runs (the caller by default), none of them holding
# an output anybody reads:
#
#   tools/wine-session.sh [OWNER]
#
# Why: the Wine program that starts the prefix's server starts Wine's
# services with it, and the one that first asks for the desktop starts the
# desktop's process (explorer.exe /desktop); each of them keeps that
# program's standard error open (Wine hands every process it starts the
# Unix descriptors of its parent) and lives for as long as any program uses
# the prefix: the server and services until the last program ends, the
# desktop until no program is left on it. Whoever reads that program's
# output (CTest, Ninja, `$(...)`) then waits for all the others too. Here
# they are started with no output, and a small program holds the desktop
# until OWNER ends, so that it never closes between two programs and no
# later program starts it again. They end by themselves a few seconds after
# OWNER.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
owner="${1:-$PPID}"
export WINEDEBUG=-all

fail() {
    echo "wine-session: $*" >&2
    exit 1
}

# The server and services, when none run yet for the prefix.
wine cmd /c exit </dev/null >/dev/null 2>&1 || fail "Wine does not start a program (try: wine cmd /c exit)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-gcc -O2 -s -o "$work/holder.exe" "$here/wine-desktop-holder.c" ||
    fail "cannot build the desktop holder (tools/setup.sh installs the compiler)"
# Detached from the caller's session and outputs; its input ends when OWNER
# does. Its one line says that the desktop is up.
exec {ready}< <(setsid bash -c 'tail --pid="$1" -f /dev/null | exec wine "$2"' _ "$owner" \
    "$work/holder.exe" </dev/null 2>/dev/null)
line=""
read -r -t 300 -u "$ready" line || true
exec {ready}<&-
[[ "$line" == ready* ]] || fail "the desktop holder did not start within 300 s"
