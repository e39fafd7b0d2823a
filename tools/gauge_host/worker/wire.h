// The plain data a worker's answers carry, to and from the reports they
// travel in. A variable's value travels as its bits: on this target a double
// returned from a function passes through the x87 stack, which turns a
// signalling NaN quiet, and a value must come back as the very same double.
#pragma once

#include <cstdint>
#include <vector>

#include "channel.h"
#include "describe.h"
#include "gauge_host.h"
#include "json.h"
#include "mouse_areas.h"
#include "watched_variables.h"

namespace gauge_tool::wire {

std::uint64_t bits_of(double value);
double double_of(std::uint64_t bits);

// A request or an answer in the channel's block, as MessagePack: a double
// (NaN and infinities too) and a string's bytes come back as they went, and
// neither side formats or parses numbers as text. Throws std::length_error
// for a message that does not fit.
void write_message(worker::SharedBlock& block, const Report& message);
Report read_message(const worker::SharedBlock& block);

Report settings_report(const Settings& settings);
Settings settings_of(const Report& report);

Report variables_report(const host::VariableStore& store);
// The values of `now` that `before` lacks or holds otherwise, bit for bit: what
// one side must send the other so that both hold the same store.
Settings changed_values(const host::VariableStore& now, const host::VariableStore& before);

Report event_report(const host::SentEvent& event);
host::SentEvent event_of(const Report& report);

Report placements_report(const std::vector<host::PlacedMouseAreas>& placements);
std::vector<host::PlacedMouseAreas> placements_of(const Report& report);

Report watched_report(const host::WatchedVariable& variable);
host::WatchedVariable watched_of(const Report& report);

} // namespace gauge_tool::wire
