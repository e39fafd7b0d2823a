// Builders for a gauge's records. Each fills in what every record of its
// sort shares (the gauge header, the cursor of a row that shows none), so
// that a gauge writes only its own values, as designated initialisers:
//
//     NeedleElement needle = {
//         .header = element_header(kNeedle, {.bitmap_id = kNeedleBitmap, .position = {168, 181}}),
//         .var = {.token = token::engine_pressure_ratio},
//         ...
//     };
#pragma once

#include "gauge.h"
#include "host_numbers.h"

namespace panel {

// An element header less its kind and gauge.
struct Placement {
    std::int32_t bitmap_id;
    Point position;
    Point offset;
    std::uint32_t image_flags;
    ElementHeader** element_list;
    FailureRecord* failure_list;
};

// The bitmap id of an element that draws none, such as a string.
constexpr std::int32_t kNoBitmap = -1;

constexpr ElementHeader element_header(ElementKind kind, const Placement& placement) {
    return {
        .kind = kind,
        .bitmap_id = placement.bitmap_id,
        .position = placement.position,
        .offset = placement.offset,
        .gauge_header = &gauge_header,
        .element_list = placement.element_list,
        .failure_list = placement.failure_list,
        .image_flags = placement.image_flags,
    };
}

// Mouse-area rows (records.h). Group and end rows show no cursor.
constexpr MouseRect mouse_group(Box box, std::uint32_t help_id = 0) {
    return {.kind = kMouseGroup, .box = box, .cursor = cursor::none, .help_id = help_id};
}
// An area whose event the host sends when it is clicked.
constexpr MouseRect event_area(Box box, std::int32_t cursor, std::uint32_t mouse_flags,
                               std::uint32_t event_id) {
    return {
        .kind = kMouseArea,
        .box = box,
        .cursor = cursor,
        .mouse_flags = mouse_flags,
        .event_id = event_id,
    };
}
// An area whose handler the host calls when it is clicked.
constexpr MouseRect handler_area(Box box, std::int32_t cursor, std::uint32_t mouse_flags,
                                 MouseHandler handler) {
    return {
        .kind = kMouseArea,
        .box = box,
        .cursor = cursor,
        .mouse_flags = mouse_flags,
        .handler = handler,
    };
}
constexpr MouseRect kCloseMouseGroup = {.kind = kMouseGroupEnd, .cursor = cursor::none};
constexpr MouseRect kEndOfMouseList = {.kind = kMouseEnd, .cursor = cursor::none};

} // namespace panel
