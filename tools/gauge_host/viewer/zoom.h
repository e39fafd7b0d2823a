// How much larger than its own size the viewer shows the gauge: any zoom
// from a quarter to sixteen times, stepped by keys and the mouse wheel or
// fitted to the room the window gives.
#pragma once

#include <string>
#include <string_view>

namespace gauge_tool {

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 16.0;

// The next zoom step above (direction > 0) or below the zoom, held within
// the range.
double step_zoom(double zoom, int direction);
// The largest zoom at which a picture of width x height fits the room,
// within the range.
double fit_zoom(int width, int height, int room_width, int room_height);
// A picture side at the zoom, at least one pixel.
int zoomed(int side, double zoom);
// "1.5", "0.25", "16".
std::string zoom_text(double zoom);

} // namespace gauge_tool
