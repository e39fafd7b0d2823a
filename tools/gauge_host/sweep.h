// `gauge-host sweep`: the gauge drawn while one variable (or several, side by
// side) moves from one value to another, written as an animated GIF.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "protocol/values.h"
#include "simulation_model.h"

namespace gauge_tool {

// Whole hundredths of a second a frame, as GIF counts them: the nearest to
// the simulator's frame (6 for 18 frames a second).
inline constexpr int kFrameDelayCentiseconds =
    (100 + host::kFramesPerSecond / 2) / host::kFramesPerSecond;
inline constexpr int kMostFrames = 1000;

// "TOKEN=FROM:TO"; values as --set takes them.
Sweep parse_sweep(std::string_view text);

// Renders `frames` pictures, each variable moving evenly from FROM to TO (or
// as --replay's file has them), and writes them to the output file; prints
// where it went.
int run_sweep(const Arguments& arguments);

} // namespace gauge_tool
