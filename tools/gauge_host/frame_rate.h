// How often the simulator draws its 2D gauges: the viewer draws at this
// rate, its step while paused is one frame of it, and sweep's animations
// show each frame about as long.
#pragma once

namespace gauge_tool {

inline constexpr int kFramesPerSecond = 18;

} // namespace gauge_tool
