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

// The measurements of one figure: one a repetition, or one a frame.
struct Samples {
    std::vector<double> values;
    // The value below which the fraction `part` of them lie, between
    // neighbours where it falls between two.
    double percentile(double part) const;
    double median() const;
    double least() const;
    double most() const;
};
// The spread a reader reads, the median between the 10th and the 90th
// percentiles, and the least and the most: {"median", "p10", "p90", "min",
// "max"}.
host::Report samples_report(const Samples& samples);

// The figures of a target already started, measured where it runs: in the
// worker's process, or the tool's without isolation. With sweeps, frames
// whose variables move as they say are measured too, every one different.
host::Report bench_report(Target& target, int scale, int frames, int repetitions,
                          const std::vector<Sweep>& vary);

} // namespace gauge_tool
