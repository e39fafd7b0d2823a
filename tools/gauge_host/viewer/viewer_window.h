// `gauge-host view MODULE|PANEL`: the gauge live in a window, its variables beside
// it with a slider and a value box each, operated with the mouse through the
// host's hit-testing, with a simulation model behind its controls and a log
// of every event sent.
#pragma once

#include <optional>
#include <string>

#include "arguments.h"
#include "protocol/values.h"
#include "viewer_replay.h"

namespace gauge_tool {

// Shows the window until the user closes it; returns the exit code. With
// `panel`, `module` names a panel file: the window shows the whole panel and
// routes the mouse to the gauge under the pointer. `zoom` is from kMinZoom
// to kMaxZoom (zoom.h); without one the window opens with the whole gauge
// fitted to the screen beside the side column, at most at its own size.
// `replay` records what changes, plays values back, or both.
int run_viewer(const std::string& module, const Settings& settings, std::optional<double> zoom,
               bool panel = false, Isolation isolation = Isolation::module,
               const ReplayOptions& replay = {});

} // namespace gauge_tool
