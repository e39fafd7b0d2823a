// Variable values as both sides of the worker boundary hold them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace gauge_tool {

// Token and value pairs, in the order given.
using Settings = std::vector<std::pair<std::uint32_t, double>>;

// A variable moving evenly from one value to another over a run of frames.
struct Sweep {
    std::uint32_t token;
    double from;
    double to;
};

// The values of frame `frame` of `frames` (2 or more): each variable evenly
// from FROM at the first frame to exactly TO at the last.
Settings swept_settings(const std::vector<Sweep>& sweeps, int frame, int frames);

// The settings of changing frame `step` (from 0 on) for `frames` frames a
// repetition of the benchmark: the sweep over each repetition, so that
// consecutive frames differ (one frame a repetition: FROM and TO by turns).
Settings changing_settings(const std::vector<Sweep>& vary, int step, int frames);

} // namespace gauge_tool
