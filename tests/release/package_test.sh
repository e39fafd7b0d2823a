#!/usr/bin/env bash
# Builds the release archive with CPack into a scratch folder (from what the
# build has made: nothing is built again), unpacks it into an empty folder
# and uses it from there as a user would: the checksums, the tool's version
# against the archive's name, and the launcher on each module and on the
# sample panel, which must find the modules where they lie in the archive.
#
#   package_test.sh <cpack> <build dir> <version>
set -euo pipefail
unset GAUGE_HOST_EXE # the archive's own tool, not the build's
cpack=$1
build=$2
version=$3

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
name="panel_gauges-$version-win32"
[[ -f "$scratch/out/$name.zip" ]] || fail "no $name.zip among: $(ls "$scratch/out")"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$scratch/out/$name.zip")
[[ "$(ls "$scratch/unpacked")" == "$name" ]] || fail "the archive's top folder is not $name"
cd "$scratch/unpacked/$name"

modules=(ORV.Barowin vd_epr vd_low_oil_press kestrum)
for file in gauge-host.exe gauge-host README.md LICENSE RUNNING.txt SHA256SUMS \
    panels/pedestal.panel panels/pedestal.bmp "${modules[@]/#/modules/}"; do
    [[ -f "$file" || -f "$file.gau" ]] || fail "$file is missing"
done
[[ -x gauge-host ]] || fail "the launcher is not executable"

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
echo "the archive $name.zip unpacks, checks and runs"
