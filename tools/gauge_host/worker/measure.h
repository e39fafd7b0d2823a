// What `bench` measures where the gauges run, and the clock and samples it
// takes its figures with on either side.
#pragma once

#include <functional>
#include <vector>

#include "protocol/values.h"
#include "report.h"

namespace gauge_tool {

class Target;

double now_seconds();
// Seconds per round of `body`, over `rounds` rounds.
double time_per_round(int rounds, const std::function<void()>& body);

// The repetitions of one figure.
struct Samples {
    std::vector<double> values;
    double median() const;
    double least() const;
    double most() const;
};
// {"median", "min", "max"}.
host::Report samples_report(const Samples& samples);

// The figures of a target already started, measured where it runs: in the
// worker's process, or the tool's without isolation. With sweeps, frames
// whose variables move as they say are measured too, every one different.
host::Report bench_report(Target& target, int scale, int frames, int repetitions,
                          const std::vector<Sweep>& vary);

} // namespace gauge_tool
