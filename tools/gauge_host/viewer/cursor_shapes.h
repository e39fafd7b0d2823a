// The pointer shapes the viewer shows for a mouse area's cursor id. The ids
// are the host's to interpret: 2 stands at the upper end of a slot, 1 at the
// lower end and 5 on other controls, so 2 is an up arrow, 1 the up-and-down
// arrow (Windows has no plain down arrow) and 5 a hand. Any other id of an
// area is a hand too; -1, and no area, the ordinary arrow.
#pragma once

#include <windows.h>

#include <cstdint>

namespace gauge_tool {

inline LPCSTR cursor_shape(std::int32_t cursor_id) {
    switch (cursor_id) {
    case -1:
        return IDC_ARROW;
    case 1:
        return IDC_SIZENS;
    case 2:
        return IDC_UPARROW;
    default:
        return IDC_HAND;
    }
}

} // namespace gauge_tool
