// The parts of the reports the tool puts together itself from what the far
// side answered: the settings given, the events a click sent, a gauge as a
// panel places it.
#pragma once

#include <string>
#include <vector>

#include "gauge_host.h"
#include "protocol/values.h"
#include "report.h"

namespace gauge_tool {

using host::Report;

// The settings as reported back.
Report describe_settings(const Settings& settings);
// Each event with its name, its value and who sent it.
Report describe_events(const std::vector<host::SentEvent>& events);
// A panel's line: the line, the gauge's name, its module as lines name it,
// its box and how much larger than its own size (`own`) it is placed.
Report placed_gauge_report(int line, const std::string& gauge, const std::string& module,
                           const panel::Box& box, panel::Point own);

} // namespace gauge_tool
