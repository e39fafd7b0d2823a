// What a rule found, as the rule groups make it in a worker and the check
// command reports it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gauge_tool::check {

enum class Severity { error, warning, note };
inline constexpr int kSeverities = 3;
std::string_view severity_name(Severity severity);

struct Finding {
    std::string rule;
    Severity severity;
    std::string where; // a file offset, a module offset or an element, or empty
    std::string message;
    // A figure measured on this machine (a time), told beside the finding
    // but no part of what it is: the same module gives the same findings.
    std::string measure = {};
};

// What a group of rules found, and how long each rule that ran took.
struct GroupResult {
    std::vector<Finding> findings;
    std::vector<std::pair<std::string, double>> seconds;
};

} // namespace gauge_tool::check
