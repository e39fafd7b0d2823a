#!/usr/bin/env bash
# The pictures under docs/ are what their commands draw today, pixel for
# pixel: tools/docs-pictures.sh draws them again into a scratch folder.
#
#   docs_pictures_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$source_dir/tools/docs-pictures.sh" "$work" || { echo "FAIL: the pictures could not be drawn"; exit 1; }
status=0
# Every frame's pixels, as raw RGBA, and the frames' count and size.
pixels() {
    identify -format '%n %w %h\n' "$1" | head -1
    convert "$1" -coalesce rgba:- | sha256sum
}
for picture in "$source_dir"/docs/*.png "$source_dir"/docs/*.gif; do
    name="$(basename "$picture")"
    [[ "$name" == viewer.png ]] && continue # the viewer's window, taken by hand
    if [[ ! -f "$work/$name" ]]; then
        echo "FAIL: docs/$name is drawn by no command of tools/docs-pictures.sh"
        status=1
    elif [[ "$(pixels "$picture")" != "$(pixels "$work/$name")" ]]; then
        differing="$(compare -metric AE "$picture[0]" "$work/$name[0]" null: 2>&1)"
        echo "FAIL: docs/$name differs from what its command draws ($differing pixels of the" \
            "first frame); cmake --build --preset default --target docs_pictures draws it again"
        status=1
    fi
done
((status == 0)) && echo "ok: every picture under docs/ is what its command draws"
exit $status
