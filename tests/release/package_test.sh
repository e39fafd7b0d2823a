#!/usr/bin/env bash
# The release archive, built with CPack into a scratch folder and unpacked
# into an empty one, used from there as a user would: its files, the kit
# among them; the checksums; the tool's version against the archive's name;
# the launcher on each module and on the sample panel, which must find the
# modules where they lie in the archive; and every command its README shows,
# for Linux and for Windows (through Wine). And that the package target
# builds only what the archive holds: of the commands it would run in a
# build folder configured afresh, none builds a test.
#
#   package_test.sh <source dir> <cpack> <cpack config> <version>
source "$(dirname "$0")/release_archive.sh"
source_dir=$1
version=$4

fresh="$scratch/fresh"
cmake -S "$source_dir" -B "$fresh" -G Ninja --toolchain "$source_dir/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "a fresh build folder cannot be configured"; }
ninja -C "$fresh" -t commands package >"$scratch/plan.txt" 2>&1 ||
    { cat "$scratch/plan.txt" >&2; fail "ninja cannot list what the package target builds"; }
for needed in bin/gauge-host.exe modules/kestrum.gau modules/vd_epr.gau "cpack --config"; do
    grep -q -F "$needed" "$scratch/plan.txt" || fail "the package target would not build $needed"
done
if grep -E 'tests/|googletest|modules-checked/' "$scratch/plan.txt" >&2; then
    fail "the package target would build the above, which the archive does not hold"
fi
rm -rf "$fresh"

unpack_release "$2" "$3" "$version"
cd "$release_dir"

modules=(ORV.Barowin vd_epr vd_low_oil_press kestrum)
kit=(kit/setup.sh kit/as-root.sh kit/cmake/GaugeKitConfig.cmake kit/cmake/GaugeKitConfigVersion.cmake
    kit/cmake/GaugeModule.cmake kit/cmake/convert_bitmap.py kit/cmake/mingw-i686.cmake
    kit/cmake/module.rc.in kit/framework/records.h kit/framework/module.cpp kit/framework/module.def)
for file in gauge-host.exe gauge-host README.md LICENSE SHA256SUMS docs/your-own-gauge.md docs/README.md \
    docs/commands.md docs/viewer.md docs/check.md \
    panels/pedestal.panel panels/pedestal.bmp "${modules[@]/#/modules/}" "${kit[@]}"; do
    [[ -f "$file" || -f "$file.gau" ]] || fail "$file is missing"
done
for program in gauge-host kit/setup.sh kit/cmake/convert_bitmap.py; do
    [[ -x "$program" ]] || fail "$program is not executable"
done
grep -q "PACKAGE_VERSION \"$version\"" kit/cmake/GaugeKitConfigVersion.cmake ||
    fail "the kit's version is not the archive's, $version"

sha256sum --quiet -c SHA256SUMS || fail "sha256sum -c SHA256SUMS"
listed="$(cut -c67- SHA256SUMS)"
present="$(find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)"
[[ "$listed" == "$present" ]] || fail "SHA256SUMS lists other files than the archive holds:
$(diff <(echo "$listed") <(echo "$present"))"

[[ "$(./gauge-host --version)" == *"$version"* ]] ||
    fail "gauge-host --version says $(./gauge-host --version), the archive $version"
for module in "${modules[@]}"; do
    ./gauge-host info "modules/$module.gau" >"$scratch/info.txt" ||
        fail "info modules/$module.gau"
    ./gauge-host render "modules/$module.gau" -o "$scratch/$module.png"
    [[ -s "$scratch/$module.png" ]] || fail "render modules/$module.gau wrote no picture"
done
./gauge-host render panels/pedestal.panel -o "$scratch/panel.png" ||
    fail "render panels/pedestal.panel"
[[ -s "$scratch/panel.png" ]] || fail "the panel's render wrote no picture"

# The README's commands, in a copy of the folder of their own.
cp -r "$release_dir" "$scratch/reader"
(cd "$scratch/reader" && run_document_commands README.md)
echo "the archive $release_name.zip unpacks, checks and runs, and its README's commands work"
