#include "zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace gauge_tool {

namespace {

// Whole steps above 2, as the integer scale always stepped, and the usual
// fractions below.
constexpr double kSteps[] = {0.25, 0.5, 0.75, 1,  1.25, 1.5, 2,  3,  4,  5, 6,
                             7,    8,   9,    10, 11,   12,  13, 14, 15, 16};

} // namespace

double step_zoom(double zoom, int direction) {
    if (direction > 0) {
        const auto next = std::upper_bound(std::begin(kSteps), std::end(kSteps), zoom);
        return next == std::end(kSteps) ? kMaxZoom : *next;
    }
    const auto below = std::lower_bound(std::begin(kSteps), std::end(kSteps), zoom);
    return below == std::begin(kSteps) ? kMinZoom : *std::prev(below);
}

double fit_zoom(int width, int height, int room_width, int room_height) {
    const double zoom = std::min(double(std::max(room_width, 1)) / std::max(width, 1),
                                 double(std::max(room_height, 1)) / std::max(height, 1));
    // Thousandths, down, so that the picture still fits and the zoom reads short.
    return std::clamp(std::floor(zoom * 1000) / 1000, kMinZoom, kMaxZoom);
}

int zoomed(int side, double zoom) {
    return std::max(1, static_cast<int>(std::lround(side * zoom)));
}

std::string zoom_text(double zoom) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", zoom);
    return text;
}

} // namespace gauge_tool
