// The tool's own lines on stderr: each begins with the tool's name, by which
// the launcher, a worker's parent and scripts tell them from what Wine or a
// module may write there.
#pragma once

#include <string>
#include <string_view>

namespace gauge_tool {

inline constexpr std::string_view kToolPrefix = "gauge-host: ";

// "gauge-host: TEXT" on stderr, on one line.
void print_tool_line(std::string_view text);
// "gauge-host: warning: TEXT".
void print_warning(std::string_view text);

} // namespace gauge_tool
