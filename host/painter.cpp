/*
 * Draws an element's bitmap on the canvas by its id, taking the picture from the cache. An id the
 * cache cannot supply becomes a note naming the element, and drawing goes on without it.
 */
#include "painter.h"

#include <algorithm>

#include "element_tree.h"

namespace host {

void Painter::note(const panel::ElementHeader& element, const std::string& what) {
    notes_.push_back("the " + describe_element(element) + " " + what);
}

const Picture* Painter::bitmap(const panel::ElementHeader& element, std::int32_t id) {
    const Picture* picture = cache_.bitmap(id);
    if (!picture)
        note(element, "has no bitmap " + std::to_string(id) + " in the module");
    return picture;
}

void Painter::draw_bitmap(const panel::ElementHeader& element, std::int32_t id, int shift_x,
                          int shift_y) {
    if (const Picture* picture = bitmap(element, id))
        canvas_.draw_transparent(*picture, placed(element.position.x, element.offset.x, shift_x),
                                 placed(element.position.y, element.offset.y, shift_y));
}

int Painter::placed(std::int32_t position, std::int32_t offset, int shift) {
    // Summed in 64 bits, so extreme record values cannot overflow, then clamped before narrowing
    // to int: position 100, offset 30 and shift 5 give 75.
    const std::int64_t corner = std::int64_t{position} - offset + shift;
    return static_cast<int>(
        std::clamp<std::int64_t>(corner, -4 * kMaxPictureSide, 4 * kMaxPictureSide));
}

} // namespace host
