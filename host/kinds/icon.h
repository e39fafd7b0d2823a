// Icons: state k shows the bitmap of the icon's id plus 3 k. State k is the
// value truncated toward zero when the value is finite and k lies in
// 0..state count - 1; any other value, or a state whose bitmap the module
// lacks, shows nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "element_kinds.h"

namespace host {

extern const ElementKind icon_kind;

// The icon state a callback's value selects, or null for an invalid value.
std::optional<int> icon_state(double value, std::uint32_t state_count);

} // namespace host
