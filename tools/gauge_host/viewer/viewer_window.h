// `gauge-host view MODULE`: the gauge live in a window, its variables beside
// it with a slider and a value box each, operated with the mouse through the
// host's hit-testing, with a simulation model behind its controls and a log
// of every event sent.
#pragma once

#include <string>

#include "describe.h"

namespace gauge_tool {

// Shows the window until the user closes it; returns the exit code.
int run_viewer(const std::string& module, const Settings& settings, int scale);

} // namespace gauge_tool
