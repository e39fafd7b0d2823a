// The variables a gauge reads, each with a range that fits it, for a user to
// set: the tokens of its element records and those it asks for through
// var_initialize and var_lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gauge_host.h"

namespace host {

struct WatchedVariable {
    std::uint32_t token;
    double low;
    double high;
    std::string range_source; // where the range came from, e.g. "needle table"
};

// A range for values of no known meaning.
inline constexpr double kDefaultLow = 0.0;
inline constexpr double kDefaultHigh = 16384.0;

// The names table's range for the token, or kDefaultLow to kDefaultHigh.
WatchedVariable watched_variable(std::uint32_t token);

// The element tree's variables in tree order, each once, with their ranges:
// - a token the names table knows: the table's;
// - a needle: the variable values that take the needle from the table's
//   first row to its last, found by probing the callback (without one, the
//   table's ends);
// - a slider: the values that keep its bitmap inside the background;
// - anything else: kDefaultLow to kDefaultHigh.
// The table's kind of value and unit stay with the table (variable_terms).
// Call after install; probing runs module code and throws ModuleFault.
std::vector<WatchedVariable> element_variables(GaugeHost& host);

// Every token the element tree's records name, without running module code.
std::set<std::uint32_t> element_tokens(GaugeHost& host);

// Tokens the module asked for through var_initialize or var_lookup, as the
// host's call log holds them, in order, each once.
std::vector<std::uint32_t> looked_up_tokens(const GaugeHost& host);

// For a monotonic f whose values stop at the two ends of a table: the
// inputs from where f leaves the end it has at 0 to where it reaches the
// other end, searched over 0 to 2^30. Null when f reaches no other end there.
std::optional<std::pair<double, double>> probe_range(const std::function<double(double)>& f,
                                                     double first_end, double last_end);

} // namespace host
