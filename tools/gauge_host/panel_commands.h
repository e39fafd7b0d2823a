// gauge-host's commands on a panel file (state, click, render): the same
// reports as for a module, for every gauge the panel places.
#pragma once

#include "arguments.h"

namespace gauge_tool {

// The commands that take a panel file in place of a module; each returns
// the exit code.
int panel_state(const Arguments& arguments);
int panel_click(const Arguments& arguments);
int panel_render(const Arguments& arguments);

} // namespace gauge_tool
