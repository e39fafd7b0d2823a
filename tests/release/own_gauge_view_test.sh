#!/usr/bin/env bash
# The round trip of a gauge of one's own, from the release archive alone:
# `gauge-host new`, the build with the kit, the viewer open on the module;
# then a picture edited and the module built again, and the viewer, which
# watches the module, shows the new art. Prints how long after the build's
# end the viewer reloaded (a figure, not a bound: machines differ).
#
#   own_gauge_view_test.sh <source dir> <cpack> <cpack config> <version>
source "$(dirname "$0")/release_archive.sh"
source_dir=$1
unpack_release "$2" "$3" "$4"
cd "$release_dir"
./gauge-host new my_gauge >/dev/null
build() { cmake --build my_gauge/build >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; fail "the build failed"; }; }
cmake -S my_gauge -B my_gauge/build --toolchain "$PWD/kit/cmake/mingw-i686.cmake" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "the configuration failed"; }
build

# The window tests' harness runs <root>/tools/gauge-host: here, the archive's.
mkdir -p "$scratch/root/tools"
printf '#!/bin/sh\nexec "%s/gauge-host" "$@"\n' "$release_dir" >"$scratch/root/tools/gauge-host"
chmod +x "$scratch/root/tools/gauge-host"
set -- "$scratch/root" "$release_dir/modules" "$release_dir/modules"
source "$source_dir/tests/window/viewer_test_lib.sh"
trap 'cleanup; rm -rf "$scratch"' EXIT

open_viewer own "gauge-viewer-test-$$-own" "$release_dir/my_gauge/build/my_gauge.gau"
shot "$work/face-before.png" 30 30 40 40

# A magenta square painted over the dial's upper left.
/usr/bin/python3 - my_gauge/art/background.png <<'PYTHON'
import sys
from PIL import Image
picture = Image.open(sys.argv[1]).convert("RGB")
picture.paste((250, 0, 250), (30, 30, 70, 70))
picture.save(sys.argv[1])
PYTHON
mark
build
built=$EPOCHREALTIME
figures=()
# Polled finely, for the figures: when the viewer saw the module change,
# and when it had loaded it again. The deadline only catches a reload that
# never comes.
since_build() { awk -v now="$EPOCHREALTIME" -v built="$built" 'BEGIN { printf "%.2f", now - built }'; }
printed() { tail -n +$((seen + 1)) "$out" | grep -q "^$1\$"; }
for line in "changed on disk" reload; do
    until printed "$line"; do
        ((${EPOCHREALTIME%.*} < ${built%.*} + deadline_seconds)) || fail "no \"$line\" within ${deadline_seconds} s"
        sleep 0.05
    done
    figures+=("$(since_build) s")
done
changes face 30 30 40 40
pixel="$(convert "$work/face-after.png" -format '%[pixel:p{20,20}]' info:)"
[[ "$pixel" =~ ^srgb\(([0-9]+),([0-9]+),([0-9]+)\)$ ]] || fail "cannot read the shot's pixel: $pixel"
((BASH_REMATCH[1] > 230 && BASH_REMATCH[2] < 20 && BASH_REMATCH[3] > 230)) ||
    fail "the viewer shows $pixel where the new art is magenta"
close_viewer
echo "ok: the viewer saw the rebuilt gauge ${figures[0]} after the build ended, had loaded it" \
    "${figures[1]} after, and shows its new art"
