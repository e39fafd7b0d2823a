#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
export WINEDEBUG=-all
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default
