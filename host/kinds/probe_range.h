// Where a callback's values run from one end of a table to the other,
// found by probing it: how a needle's variable gets the range of its dial.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace host {

// For a monotonic f whose values stop at the two ends of a table: the
// inputs from where f leaves the end it has at 0 to where it reaches the
// other end, searched over 0 to 2^30. Null when f reaches no other end there.
std::optional<std::pair<double, double>> probe_range(const std::function<double(double)>& f,
                                                     double first_end, double last_end);

} // namespace host
