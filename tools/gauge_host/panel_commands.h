// gauge-host's commands on a panel file (state, click, render): the same
// reports as for a module, for every gauge the panel places.
#pragma once

#include "arguments.h"

namespace gauge_tool {

// Runs a command whose first argument is a panel file; returns the exit code.
int run_panel_command(const Arguments& arguments);

} // namespace gauge_tool
