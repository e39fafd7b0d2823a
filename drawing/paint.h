#pragma once

// Colour and shape helpers that more than one gauge's art draws with.

#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace bitmap_gen {

// A Windows COLORREF (0x00BBGGRR), as the records give a text colour, so
// that the art can paint in the very colour the host writes the text in.
constexpr Rgb from_colorref(std::uint32_t colour) {
    return {static_cast<std::uint8_t>(colour & 0xFF),
            static_cast<std::uint8_t>((colour >> 8) & 0xFF),
            static_cast<std::uint8_t>((colour >> 16) & 0xFF)};
}

// From a (t = 0) to b (t = 1), each channel rounded to the nearest level.
inline Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](int from, int to) {
        return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// Signed distance from a rounded rectangle's edge, negative inside.
inline double rounded_distance(Rect box, double radius, double x, double y) {
    const double cx = (box.left + box.right) / 2;
    const double cy = (box.top + box.bottom) / 2;
    const double qx = std::abs(x - cx) - ((box.right - box.left) / 2 - radius);
    const double qy = std::abs(y - cy) - ((box.bottom - box.top) / 2 - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// A rounded rectangle whose colour at each point comes from paint, given the
// point's fractions across and down the box.
template <class Paint> void rounded_box(Canvas& canvas, Rect box, double radius, Paint paint) {
    canvas.shade(box, [&](double x, double y) -> std::optional<Rgb> {
        if (rounded_distance(box, radius, x, y) > 0)
            return std::nullopt;
        return paint((x - box.left) / (box.right - box.left),
                     (y - box.top) / (box.bottom - box.top));
    });
}

inline void rounded_box(Canvas& canvas, Rect box, double radius, Rgb colour) {
    rounded_box(canvas, box, radius, [colour](double, double) { return colour; });
}

} // namespace bitmap_gen
