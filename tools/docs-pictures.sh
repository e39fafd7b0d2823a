#!/usr/bin/env bash
# Draws the pictures under docs/ with the commands that make them, into a
# folder: docs/ itself (the docs_pictures target), or a scratch folder that
# docs_pictures_test holds the pictures in docs/ to, pixel for pixel.
# docs/viewer.png, a picture of the viewer's window, is taken by hand.
#
#   tools/docs-pictures.sh OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
modules="$root/build/modules"
tool="$root/tools/gauge-host"

# The sample panel with every gauge showing something.
"$tool" render "$root/panels/pedestal.panel" -o "$out/pedestal-panel.png" \
    --set 142=14218.75 148=20000 183=5000 218=20000 348=16211.2 335=0 75=1000 \
    128=12288 163=12288 198=8192 329=5461 325=0 323=1 331=16383 332=16383 333=16383 334=16383 \
    >/dev/null
# The EPR needle over its dial, and the quadrant's throttles from reverse to full.
"$tool" sweep "$modules/vd_epr.gau" --vary 142=8125:24375 --frames 33 \
    -o "$out/epr-sweep.gif" >/dev/null
"$tool" sweep "$modules/kestrum.gau" --vary 128=-4096:16384 --vary 163=-4096:16384 \
    --vary 198=-4096:16384 --set 331=16383 332=16383 333=16383 334=16383 --frames 30 \
    -o "$out/quadrant-throttles.gif" >/dev/null
# Every preview of tools/previews.txt on one sheet.
previews="$(mktemp -d)"
trap 'rm -rf "$previews"' EXIT
"$tool" previews "$root/tools/previews.txt" --modules "$modules" --out "$previews" >/dev/null
cp "$previews/contact-sheet.png" "$out/contact-sheet.png"
