// gauge-host bench: what a frame of a gauge or a panel costs, measured
// against the least any renderer must do for the same picture (measured
// where the gauges run, worker/measure.h), and what the worker adds to it.
#pragma once

#include "arguments.h"

namespace gauge_tool {

// The most frames a repetition --frames takes.
inline constexpr int kBenchMostFrames = 100000;

// On a module or a panel file.
int run_bench(const Arguments& arguments);

} // namespace gauge_tool
