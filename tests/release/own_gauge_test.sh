#!/usr/bin/env bash
# A gauge of one's own from the release archive alone, as
# docs/your-own-gauge.md walks through it: in the unpacked archive, its
# commands (gauge-host new, the build with the kit, view and check) run as
# they stand; the files `new` wrote are the template's (tools/gauge-template/)
# to the byte, and the ones the document shows are those files; the module
# draws its needle and lamp as the values say, with the lit lamp's corners in
# the background's exact colour; `check --level 2` finds no error or warning.
# Then what must fail does, each with one line: `new` with a name that names
# no module or into a folder that is not empty (exit 2, nothing written), and
# a build whose picture is no picture or holds more exact colours than a
# palette (the line names the picture). A name with dots and hyphens builds.
#
#   own_gauge_test.sh <source dir> <cpack> <cpack config> <version>
#
# In the document, the comment line before a fenced block names the file it
# shows: <!-- file: my_gauge/PATH -->
source "$(dirname "$0")/release_archive.sh"
source_dir=$1
unpack_release "$2" "$3" "$4"
cd "$release_dir"
document=docs/your-own-gauge.md
template="$source_dir/tools/gauge-template"
gauge=my_gauge
module="$gauge/build/$gauge.gau"

run_document_commands "$document"
[[ -f "$module" ]] || fail "the document's commands made no $module"

# The files written are the template's, and the document shows them.
diff -r "$template" "$gauge" --exclude=build >&2 || fail "new $gauge wrote other files than the template's"
shown="$scratch/shown"
mkdir -p "$shown/$gauge"
awk -v dir="$shown" '
    /^<!-- file: [^ \/]+\/[^ \/]+ -->$/ { target = dir "/" $3; next }
    /^```/ { if (inside) { inside = 0; target = "" } else if (target != "") { inside = 1; printf "" > target } next }
    inside { print > target }' "$document"
for file in CMakeLists.txt geometry.h gauge.cpp; do
    [[ -f "$shown/$gauge/$file" ]] || fail "$document does not show $gauge/$file"
done
for file in "$shown"/*/*; do
    name="${file#"$shown/"}"
    diff -u "$file" "$name" >&2 || fail "$document's $name differs from the file (diff above: document, file)"
done

# What it draws: the lamp lit below 11000 and not above, the needle moved,
# and the lit lamp's corners the dial's face as the background has it.
./gauge-host render "$module" --set oil_pressure_1=5000 -o "$scratch/low.png" >/dev/null
./gauge-host render "$module" --set oil_pressure_1=20000 -o "$scratch/high.png" >/dev/null
/usr/bin/python3 - "$scratch/low.png" "$scratch/high.png" "$gauge/art/lamp.png" <<'PYTHON' || fail "the gauge draws wrongly"
import sys
from PIL import Image
low, high, lamp = (Image.open(f).convert("RGB") for f in sys.argv[1:])
lamp_at, corner, face = (88, 150), (88, 150), (24, 26, 30)
centre = (lamp_at[0] + 12, lamp_at[1] + 12)
checks = [
    ("the lit lamp", low.getpixel(centre) == lamp.getpixel((12, 12))),
    ("the unlit lamp", high.getpixel(centre) != lamp.getpixel((12, 12))),
    ("the lit lamp's corner", low.getpixel(corner) == high.getpixel(corner) == face),
    ("the needle", sum(a != b for a, b in zip(low.getdata(), high.getdata())) > 200),
]
for what, good in checks:
    if not good:
        print(f"{what} is not drawn as expected", file=sys.stderr)
sys.exit(0 if all(good for _, good in checks) else 1)
PYTHON
./gauge-host check --level 2 "$module" >"$scratch/check.txt" || { cat "$scratch/check.txt" >&2; fail "check finds errors"; }
grep -q "$module: 0 errors, 0 warnings" "$scratch/check.txt" || { cat "$scratch/check.txt" >&2; fail "check warns"; }
echo "ok: the document's gauge builds, draws and passes check --level 2"

# new refuses, with one line, exit 2 and nothing written.
mkdir taken && touch taken/notes.txt && touch plain-file
refused() { # WHAT ARGS...
    local what=$1
    shift
    local status=0
    (cd "$scratch" && mkdir -p refusals && cd refusals && "$release_dir/gauge-host" new "$@") \
        >"$scratch/out.txt" 2>"$scratch/err.txt" || status=$?
    [[ $status == 2 && "$(wc -l <"$scratch/err.txt")" == 1 ]] ||
        fail "new $what: expected exit 2 and one line, got $status: $(cat "$scratch/err.txt")"
    [[ -z "$(ls -A "$scratch/refusals")" ]] || fail "new $what wrote $(ls -A "$scratch/refusals")"
    echo "ok: new $what: $(cat "$scratch/err.txt")"
}
for name in "" 9lives _under .dot "two words" "a/b" "née" "semi;colon"; do
    refused "\"$name\"" "$name"
done
refused "into a folder with a file" gauge "$release_dir/taken"
refused "onto a file" gauge "$release_dir/plain-file"
refused "with a third operand" gauge folder more

# Pictures the build cannot convert: one line naming the file.
build_fails() { # WHAT PICTURE WORDS
    rm -rf "$scratch/bad/build"
    if cmake -S "$scratch/bad" -B "$scratch/bad/build" --toolchain "$PWD/kit/cmake/mingw-i686.cmake" \
        >"$scratch/bad.log" 2>&1 && cmake --build "$scratch/bad/build" >>"$scratch/bad.log" 2>&1; then
        fail "the build with $1 succeeded"
    fi
    local lines
    lines="$(grep -c -F "$scratch/bad/$2: " "$scratch/bad.log" || true)"
    [[ "$lines" == 1 ]] && grep -q -F "$scratch/bad/$2: $3" "$scratch/bad.log" ||
        { cat "$scratch/bad.log" >&2; fail "the build with $1 does not say \"$2: $3\" in one line"; }
    echo "ok: $1: $(grep -F "$scratch/bad/$2: " "$scratch/bad.log")"
}
./gauge-host new bad "$scratch/bad" >/dev/null
echo "no picture" >"$scratch/bad/art/needle.png"
build_fails "a needle that is no picture" art/needle.png "is not a PNG or BMP picture"

rm -rf "$scratch/bad" && ./gauge-host new bad "$scratch/bad" >/dev/null
colours="$(/usr/bin/python3 - "$scratch/bad/art/background.png" <<'PYTHON'
import sys
from PIL import Image
picture = Image.new("RGB", (20, 15))
picture.putdata([(i % 256, 20 + 100 * (i // 256), 99) for i in range(300)])
picture.save(sys.argv[1])
print(" ".join(f"{r},{g},{b}" for r, g, b in picture.getdata()))
PYTHON
)"
sed -i "s/^    EXACT_COLOURS .*/    EXACT_COLOURS $colours/" "$scratch/bad/CMakeLists.txt"
build_fails "300 exact colours" art/background.png "300 of its colours must stay exact"

# A module name with dots and hyphens, in a folder of another name, built
# by the commands of the README `new` wrote.
./gauge-host new ORV.Oil-2 odd >/dev/null
(cd odd && run_document_commands README.md)
./gauge-host info odd/build/ORV.Oil-2.gau | grep -qx '  name: ORV.Oil-2' || fail "info does not name the gauge ORV.Oil-2"
echo "ok: ORV.Oil-2 built in odd/ by its README's commands"
echo "the document's gauge is made, built, drawn and checked from the archive alone"
