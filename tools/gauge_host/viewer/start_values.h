// What the viewer starts from: an aircraft standing ready, not every
// variable at 0. The other commands start from zeros.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gauge_tool {

struct StartValue {
    std::uint32_t token;
    double value; // in the variable's own terms (known_names.cpp)
    std::string_view meaning;
};

// Standard pressure, engines at idle with normal oil pressure, gear down
// and locked, parking brake set; `--set` changes any of them.
std::span<const StartValue> start_values();

} // namespace gauge_tool
