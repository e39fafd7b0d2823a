/*
 * Looks up an element's bitmap through the render cache and draws it on the canvas, turning a
 * bitmap the module lacks into a note instead of a failure.
 */
#include "painter.h"

#include <algorithm>

#include "element_tree.h"

namespace host {

void Painter::note(const panel::ElementHeader& element, const std::string& what) {
    notes_.push_back("the " + describe_element(element) + " " + what);
}

const KeptBitmap* Painter::kept_bitmap(const panel::ElementHeader& element, std::int32_t id) {
    const KeptBitmap* kept = cache_.kept_bitmap(id);
    if (!kept)
        note(element, "has no bitmap " + std::to_string(id) + " in the module");
    return kept;
}

const Picture* Painter::bitmap(const panel::ElementHeader& element, std::int32_t id) {
    const KeptBitmap* kept = kept_bitmap(element, id);
    return kept ? &kept->picture : nullptr;
}

void Painter::draw_bitmap(const panel::ElementHeader& element, std::int32_t id, int shift_x,
                          int shift_y) {
    const KeptBitmap* kept = kept_bitmap(element, id);
    // kept_bitmap has already noted the missing bitmap, so there is nothing left to do.
    if (!kept)
        return;
    const int x = placed(element.position.x, element.offset.x, shift_x);
    const int y = placed(element.position.y, element.offset.y, shift_y);
    canvas_.draw_transparent(kept->picture, x, y, kept->has_black);
}

int Painter::placed(std::int32_t position, std::int32_t offset, int shift) {
    // Position is widened before the sum, which could overflow 32 bits: position 2147483647 with
    // offset -1 gives 2147483648, and the clamp brings that back into int range.
    const std::int64_t corner = std::int64_t{position} - offset + shift;
    return static_cast<int>(
        std::clamp<std::int64_t>(corner, -4 * kMaxPictureSide, 4 * kMaxPictureSide));
}

} // namespace host
