// gauge-host bench: what a frame of a gauge or a panel costs, measured
// against the least any renderer must do for the same picture.
#pragma once

#include "arguments.h"
#include "json.h"
#include "sweep.h"

namespace gauge_tool {

// The most frames a repetition --frames takes.
inline constexpr int kBenchMostFrames = 100000;

// On a module or a panel file.
int run_bench(const Arguments& arguments);

class Target;
// The figures of a target already started, measured where it runs: in the
// worker's process, or the tool's without isolation. With sweeps, frames
// whose variables move as they say are measured too, every one different.
Report bench_report(Target& target, int scale, int frames, int repetitions,
                    const std::vector<Sweep>& vary);

// The settings of changing frame `step` (from 0 on) for `frames` frames a
// repetition: the sweep over each repetition, so that consecutive frames
// differ (one frame a repetition: FROM and TO by turns).
Settings changing_settings(const std::vector<Sweep>& vary, int step, int frames);

} // namespace gauge_tool
