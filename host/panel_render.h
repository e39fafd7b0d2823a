// Drawing a panel: its colour, its background picture stretched to the
// panel's size, and every gauge as of its host's last update, each scaled
// smoothly to its box with pure black left transparent. Later gauges are
// drawn over earlier ones.
#pragma once

#include <string>
#include <vector>

#include "panel.h"
#include "render.h"

namespace host {

// The notes say what could not be drawn, or only in part. Throws HostError
// when a gauge cannot be drawn or the scale is out of range.
Rendering render_panel(Panel& panel, int scale = 1);

} // namespace host
