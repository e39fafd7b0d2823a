// gauge-host bench: what a frame of a gauge or a panel costs, measured
// against the least any renderer must do for the same picture.
#pragma once

#include "arguments.h"
#include "json.h"

namespace gauge_tool {

// On a module or a panel file.
int run_bench(const Arguments& arguments);

class Target;
// The figures of a target already started, measured where it runs: in the
// worker's process, or the tool's without isolation.
Report bench_report(Target& target, int scale, int frames, int repetitions);

} // namespace gauge_tool
