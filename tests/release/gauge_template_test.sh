#!/usr/bin/env bash
# Follows the README's "Adding a gauge" in a scratch copy of the tree: the
# README's code blocks must be the template's files (tools/gauge-template/)
# to the letter, the template goes in as gauges/brake_lamp with the line the
# README appends to gauges/CMakeLists.txt, the module builds with the preset,
# and the host tool reads it, finds no error in it and draws its lamp lit
# and unlit.
#
#   gauge_template_test.sh <source dir> <gauge-host.exe>
#
# In the README, the comment line before a fenced block names its file:
#   <!-- file: tools/gauge-template/NAME -->   the block is that file
#   <!-- append: PATH -->                      the block is appended to PATH
set -euo pipefail
source_dir=$1
export GAUGE_HOST_EXE=$2
template=tools/gauge-template
gauge=brake_lamp

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

blocks="$scratch/blocks"
target=""
inside=""
while IFS= read -r line; do
    if [[ -z "$inside" && "$line" =~ ^'<!-- '(file|append)': '([^ ]+)' -->'$ ]]; then
        target="$blocks/${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
        mkdir -p "$(dirname "$target")"
    elif [[ -n "$target" && "$line" == '```'* ]]; then
        if [[ -n "$inside" ]]; then
            inside=""
            target=""
        else
            inside=1
            : >"$target"
        fi
    elif [[ -n "$inside" ]]; then
        printf '%s\n' "$line" >>"$target"
    fi
done <"$source_dir/README.md"

[[ -d "$blocks/file/$template" ]] || fail "the README shows no file of $template"
for file in "$source_dir/$template"/* "$blocks/file/$template"/*; do
    name="$(basename "$file")"
    [[ -f "$blocks/file/$template/$name" ]] || fail "the README does not show $template/$name"
    [[ -f "$source_dir/$template/$name" ]] || fail "the README shows $template/$name, which is not there"
    diff -u "$blocks/file/$template/$name" "$source_dir/$template/$name" >&2 ||
        fail "the README's $template/$name differs from the file (diff above: README, file)"
done
[[ -f "$blocks/append/gauges/CMakeLists.txt" ]] || fail "the README appends nothing to gauges/CMakeLists.txt"

# The tree as it is, less its builds, with the gauge added as the README says.
tree="$scratch/tree"
mkdir "$tree"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tree" -xf -
cp -r "$source_dir/$template" "$tree/gauges/$gauge"
cat "$blocks/append/gauges/CMakeLists.txt" >>"$tree/gauges/CMakeLists.txt"

(cd "$tree" && cmake --preset default -DPANEL_BUILD_TESTS=OFF && cmake --build --preset default --target "$gauge") \
    >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; fail "the gauge does not build"; }
module="$tree/build/modules/$gauge.gau"
[[ -f "$module" ]] || fail "the build made no $module"

tool="$source_dir/tools/gauge-host"
"$tool" info "$module" >"$scratch/info.txt" || fail "info $gauge.gau"
grep -q BRAKE_LAMP "$scratch/info.txt" || fail "info does not name the gauge BRAKE_LAMP"
"$tool" render "$module" --set 323=16383 -o "$scratch/lit.png" || fail "render, brake set"
"$tool" render "$module" --set 323=0 -o "$scratch/unlit.png" || fail "render, brake released"
"$tool" check "$module" >"$scratch/check.txt" || { cat "$scratch/check.txt" >&2; fail "check finds errors"; }
if cmp -s "$scratch/lit.png" "$scratch/unlit.png"; then
    fail "the lamp looks the same with the brake set and released"
fi
echo "the README's gauge builds from $template, and the host draws it"
