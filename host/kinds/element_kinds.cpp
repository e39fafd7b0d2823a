#include "element_kinds.h"

#include "kinds/icon.h"
#include "kinds/needle.h"
#include "kinds/slider.h"
#include "kinds/static_image.h"
#include "kinds/string_element.h"

namespace host {

namespace {

const ElementKind* const kinds[] = {
    &static_image_kind, &needle_kind, &string_kind, &slider_kind, &icon_kind,
};

const ElementKind unknown_kind = {.id = 0xFFFFFFFF, .name = "unknown", .record_size = 0};

} // namespace

std::optional<ElementBlit> own_bitmap(const panel::ElementHeader& element, const ElementState&) {
    return ElementBlit{.bitmap_id = element.bitmap_id, .shift = {0, 0}};
}

std::vector<std::int32_t> own_bitmap_id(const panel::ElementHeader& element) {
    return {element.bitmap_id};
}

const ElementKind& element_kind(std::uint32_t id) {
    for (const ElementKind* kind : kinds)
        if (kind->id == id)
            return *kind;
    return unknown_kind;
}

} // namespace host
