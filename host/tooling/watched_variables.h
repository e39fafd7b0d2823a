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
#include "probe_range.h"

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
// - a variable an element bounds: the values its kind finds meaningful
//   (element_kinds.h: a needle's dial, a slider's travel);
// - anything else: kDefaultLow to kDefaultHigh.
// The table's kind of value and unit stay with the table (variable_terms).
// Call after install; probing runs module code and throws ModuleFault.
std::vector<WatchedVariable> element_variables(GaugeHost& host);

// Every token the element tree's records name, without running module code.
std::set<std::uint32_t> element_tokens(GaugeHost& host);

// Tokens the module asked for through var_initialize or var_lookup, as the
// host's call log holds them, in order, each once.
std::vector<std::uint32_t> looked_up_tokens(const GaugeHost& host);

} // namespace host
