// The plain data a worker's answers carry, to JSON and back. Doubles travel
// as their bits, since JSON has no NaN or infinities and a value must come
// back as the very same double.
#pragma once

#include <cstdint>
#include <vector>

#include "describe.h"
#include "gauge_host.h"
#include "json.h"
#include "mouse_areas.h"
#include "watched_variables.h"

namespace gauge_tool::wire {

std::uint64_t bits_of(double value);
double double_of(std::uint64_t bits);

// JSON text cannot hold a NaN or an infinity: a report's non-finite numbers
// travel as {"double_bits": N} and come back as the same doubles.
void make_portable(Report& report);
void restore_portable(Report& report);

Report settings_report(const Settings& settings);
Settings settings_of(const Report& report);

Report variables_report(const host::VariableStore& store);

Report event_report(const host::SentEvent& event);
host::SentEvent event_of(const Report& report);

Report placements_report(const std::vector<host::PlacedMouseAreas>& placements);
std::vector<host::PlacedMouseAreas> placements_of(const Report& report);

Report watched_report(const host::WatchedVariable& variable);
host::WatchedVariable watched_of(const Report& report);

} // namespace gauge_tool::wire
