/*
 * Finds the row of steps for a kind id by searching a short fixed list, and finds the nonzero
 * bytes of a record that its module does not set. For a whole record, the header's fields are
 * joined with those its kind lists, the bytes they cover are marked, and the offsets of the
 * unmarked nonzero bytes are returned. `own_bitmap` and `own_bitmap_id` are ready-made steps that
 * a kind can put in its row.
 */
#include "element_kinds.h"

#include <algorithm>
#include <cstring>

#include "icon.h"
#include "needle.h"
#include "slider.h"
#include "static_image.h"
#include "string_element.h"

namespace host {

namespace {

const ElementKind* const kinds[] = {
    &static_image_kind, &needle_kind, &string_kind, &slider_kind, &icon_kind,
};

// Stands in for a null result, so callers can read a name and a size without a test;
// `read_element_record` refuses an element by this size of 0.
const ElementKind unknown_kind = {.id = 0xFFFFFFFF, .name = "unknown", .record_size = 0};

// The header's fields, which the module sets in every record.
constexpr RecordField kHeaderFields[] = {
    GAUGE_RECORD_FIELD(panel::ElementHeader, kind),
    GAUGE_RECORD_FIELD(panel::ElementHeader, bitmap_id),
    GAUGE_RECORD_FIELD(panel::ElementHeader, position),
    GAUGE_RECORD_FIELD(panel::ElementHeader, offset),
    GAUGE_RECORD_FIELD(panel::ElementHeader, gauge_header),
    GAUGE_RECORD_FIELD(panel::ElementHeader, element_list),
    GAUGE_RECORD_FIELD(panel::ElementHeader, failure_list),
    GAUGE_RECORD_FIELD(panel::ElementHeader, image_flags),
};

} // namespace

std::vector<std::size_t> host_bytes_set(const unsigned char* bytes, std::size_t size,
                                        std::span<const RecordField> module_fields) {
    std::vector<bool> modules(size, false);
    for (const RecordField& field : module_fields) {
        // A field that would run past `size` is skipped whole, which keeps the fill below inside
        // `modules`.
        if (field.offset + field.size > size)
            continue;
        // A text's bytes past its NUL are the host's.
        const std::size_t used =
            field.text
                ? std::min(
                      field.size,
                      strnlen(reinterpret_cast<const char*>(bytes) + field.offset, field.size) + 1)
                : field.size;
        // A text "AB" in 8 bytes marks 3 of them; with no NUL in the field, 8 + 1 is cut back to
        // 8.
        std::fill_n(modules.begin() + static_cast<std::ptrdiff_t>(field.offset), used, true);
    }
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < size; ++i)
        if (!modules[i] && bytes[i] != 0)
            offsets.push_back(i);
    return offsets;
}

std::vector<std::size_t> host_bytes_set(const panel::ElementHeader& element,
                                        const unsigned char* record) {
    // An unknown kind has size 0, so the header's fields are skipped and the result is empty.
    const ElementKind& kind = element_kind(element.kind);
    std::vector<RecordField> fields(std::begin(kHeaderFields), std::end(kHeaderFields));
    fields.insert(fields.end(), kind.fields.begin(), kind.fields.end());
    return host_bytes_set(record, kind.record_size, fields);
}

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
