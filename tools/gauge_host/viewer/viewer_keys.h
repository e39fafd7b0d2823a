// The viewer's keys as `view --help` lists them; a key the window handles
// gets its row here.
#pragma once

#include <span>
#include <string_view>

namespace gauge_tool {

struct ViewerKey {
    std::string_view key;
    std::string_view meaning;
};

inline constexpr ViewerKey kViewerKeys[] = {
    {"+", "enlarge the picture one step (up to 16 times)"},
    {"-", "shrink the picture one step"},
    {"Enter", "in a variable's box: set the variable to the value typed"},
    {"R, F5", "after the module stopped: start it again"},
};

inline std::span<const ViewerKey> viewer_keys() {
    return kViewerKeys;
}

} // namespace gauge_tool
