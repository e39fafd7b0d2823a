// The fonts GDI draws a module's string elements with: a face Wine lacks is
// mapped to a metric-compatible one.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The face and weight the host asks GDI for in place of a module's font.
struct FontChoice {
    std::string face;
    int weight;
};
FontChoice resolve_font(std::string_view face, int weight);
bool font_installed(std::string_view face);

} // namespace host
