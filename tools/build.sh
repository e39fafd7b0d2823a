#!/usr/bin/env bash
# The main job: installs what is missing, builds the four gauge modules into
# build/modules/ and the host tool, and renders the gauges' previews into
# build/previews/ with a contact sheet of them all.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# Wine's server and desktop for the whole build, holding no step's output.
tools/wine-session.sh
export WINEDEBUG=-all
cmake --preset default >/dev/null
cmake --build --preset default --target deliverables
echo
echo "Modules:"
ls -1 "$PWD"/build/modules/*.gau
echo
tools/gauge-host previews "$PWD/tools/previews.txt" --modules "$PWD/build/modules" \
    --out "$PWD/build/previews"
