// What a rule found, as the rule groups make it in a worker and the check
// command reports it.
#pragma once

#include <string>
#include <string_view>

namespace gauge_tool::check {

enum class Severity { error, warning, note };
inline constexpr int kSeverities = 3;
std::string_view severity_name(Severity severity);

struct Finding {
    std::string rule;
    Severity severity;
    std::string where; // a file offset, a module offset or an element, or empty
    std::string message;
};

} // namespace gauge_tool::check
