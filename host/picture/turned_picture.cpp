#include "turned_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#define SSE2_DOUBLES __attribute__((target("sse2,fpmath=sse")))

namespace host {

namespace {

// Where a canvas pixel comes from in the source, as Turn defines it, in SSE2
// doubles so that every step rounds to a double whatever the compiler keeps
// in registers.
struct Definition {
    const Turn& turn;

    SSE2_DOUBLES double u(int x, int y) const {
        const double dx = x + 0.5 - turn.centre_x;
        const double dy = y + 0.5 - turn.centre_y;
        return turn.pivot.x + 0.5 + turn.c * dx + turn.s * dy;
    }
    SSE2_DOUBLES double v(int x, int y) const {
        const double dx = x + 0.5 - turn.centre_x;
        const double dy = y + 0.5 - turn.centre_y;
        return turn.pivot.y + 0.5 - turn.s * dx + turn.c * dy;
    }
    // The source pixel at (u, v), or 0 (black, left out) outside the source.
    // floor(u) lies in [0, width) exactly when u does, and then is u
    // truncated.
    SSE2_DOUBLES std::uint32_t pixel(const Picture& source, int x, int y) const {
        const double at_u = u(x, y);
        const double at_v = v(x, y);
        if (!(at_u >= 0 && at_v >= 0 && at_u < source.width() && at_v < source.height()))
            return 0;
        return source.pixels()[static_cast<std::size_t>(static_cast<int>(at_v)) * source.width() +
                               static_cast<std::size_t>(static_cast<int>(at_u))];
    }
};

// The canvas pixels the turned box can reach: its corners turned onto the
// canvas, two pixels wider on each side for rounding, within the canvas.
PixelBox turned_bounds(const PixelBox& box, const Turn& turn, const Picture& canvas) {
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const double corner_u : {double(box.left), double(box.right)})
        for (const double corner_v : {double(box.top), double(box.bottom)}) {
            // The inverse of the definition's mapping.
            const double du = corner_u - (turn.pivot.x + 0.5);
            const double dv = corner_v - (turn.pivot.y + 0.5);
            const double x = turn.centre_x + turn.c * du - turn.s * dv;
            const double y = turn.centre_y + turn.s * du + turn.c * dv;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    // Clamped as doubles: a module's position may lie anywhere in 32 bits.
    auto within = [](double edge, int limit) {
        return static_cast<int>(std::clamp(edge, 0.0, double(limit)));
    };
    return {within(std::floor(left) - 2, canvas.width()),
            within(std::floor(top) - 2, canvas.height()),
            within(std::ceil(right) + 2, canvas.width()),
            within(std::ceil(bottom) + 2, canvas.height())};
}

// The pixels of each canvas row whose source point can lie in the opaque
// box: along a row both source coordinates are linear in x, so each bound
// gives an interval of x, widened by more than a pixel on each side for
// rounding. Everything a row needs is worked out once for the whole turn;
// a row costs a few products, no division and no library call.
class RowSpans {
  public:
    RowSpans(const PixelBox& opaque, const Turn& turn, const PixelBox& box)
        : turn_(turn), box_(box), u_(opaque.left, opaque.right, turn.c),
          v_(opaque.top, opaque.bottom, -turn.s) {}

    // Pixels [left, right) of row y; empty as left >= right.
    SSE2_DOUBLES void span(int y, int& left, int& right) const {
        const double dy = y + 0.5 - turn_.centre_y;
        double from = box_.left;
        double to = box_.right;
        u_.narrow(turn_.pivot.x + 0.5 + turn_.s * dy, turn_.centre_x, from, to);
        v_.narrow(turn_.pivot.y + 0.5 + turn_.c * dy, turn_.centre_x, from, to);
        left = static_cast<int>(from);
        right = to > from ? static_cast<int>(to) : left;
    }

  private:
    // One coordinate, a + slope * dx, held within [low, high).
    struct Bound {
        double low, high, slope, reciprocal;
        bool level; // the coordinate all but constant along a row
        Bound(int low, int high, double slope)
            : low(low), high(high), slope(slope), reciprocal(1 / slope),
              level(!(slope > 1e-9 || slope < -1e-9)) {}

        // Narrows [from, to), both within the box, so both stay there and
        // the truncations floor them.
        SSE2_DOUBLES void narrow(double a, double centre_x, double& from, double& to) const {
            if (level) {
                if (a < low - 1 || a > high + 1)
                    to = from;
                return;
            }
            double first = (low - a) * reciprocal;
            double last = (high - a) * reciprocal;
            if (first > last)
                std::swap(first, last);
            // dx to x is x = dx + centre_x - 0.5.
            from = std::max(from, std::min(to, first + centre_x - 2.5));
            to = std::min(to, std::max(from, last + centre_x + 2.5));
        }
    };

    const Turn& turn_;
    const PixelBox& box_;
    Bound u_, v_;
};

// Source coordinates in fixed point, 32 bits of fraction: over the box each
// coordinate is start + (x - left) * step_x + (y - top) * step_y, two integer
// additions a pixel instead of the doubles' products. With the start and
// the centre within kFixedLimit the doubles of the definition round by less
// than 2^-30, and each step by at most 2^-33, over at most 2 * kMaxPictureSide
// steps: the fixed point lies within 2^-17 of the definition's doubles. A
// coordinate closer than kNearWhole to a whole number, where that could
// change the pixel chosen, is worked out in doubles.
using Fixed = std::int64_t;
constexpr double kFixedOne = 4294967296.0;
constexpr std::uint32_t kNearWhole = 1u << 16; // 2^-16, in the fraction's units
constexpr double kFixedLimit = 1 << 20;

Fixed to_fixed(double value) {
    return static_cast<Fixed>(std::floor(value * kFixedOne + 0.5));
}

bool near_whole(Fixed value) {
    return static_cast<std::uint32_t>(static_cast<std::uint32_t>(value) + kNearWhole) <
           2 * kNearWhole;
}

int whole_part(Fixed value) {
    return static_cast<int>(value >> 32);
}

bool fixed_point_holds(double value) {
    return value < kFixedLimit && value > -kFixedLimit;
}

void put(std::uint32_t& target, std::uint32_t pixel) {
    if (pixel & 0x00FFFFFF) // pure black is transparent
        target = pixel;
}

} // namespace

PixelBox opaque_box(const Picture& picture) {
    GdiFlush();
    PixelBox box{picture.width(), picture.height(), 0, 0};
    const std::uint32_t* pixels = picture.pixels();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (pixels[static_cast<std::size_t>(y) * picture.width() + x] & 0x00FFFFFF) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y);
                box.bottom = y + 1;
            }
    return box.empty() ? PixelBox{0, 0, 0, 0} : box;
}

SSE2_DOUBLES void draw_turned(Picture& canvas, const Picture& source, const PixelBox& opaque,
                              const Turn& turn) {
    if (opaque.empty())
        return;
    const PixelBox box = turned_bounds(opaque, turn, canvas);
    if (box.empty())
        return;
    const Definition definition{turn};
    const RowSpans spans(opaque, turn, box);
    std::uint32_t* const target = canvas.pixels();
    const std::uint32_t* const pixels = source.pixels();
    const double start_u = definition.u(box.left, box.top);
    const double start_v = definition.v(box.left, box.top);
    const bool fixed = fixed_point_holds(turn.centre_x) && fixed_point_holds(turn.centre_y) &&
                       fixed_point_holds(start_u) && fixed_point_holds(start_v);
    const Fixed u_x = to_fixed(turn.c), u_y = to_fixed(turn.s);
    const Fixed v_x = -u_y, v_y = u_x;
    const Fixed u_start = fixed ? to_fixed(start_u) : 0;
    const Fixed v_start = fixed ? to_fixed(start_v) : 0;
    // Unsigned, so that one comparison tells whether a coordinate lies in the box.
    const unsigned columns = opaque.right - opaque.left;
    const unsigned lines = opaque.bottom - opaque.top;
    for (int y = box.top; y < box.bottom; ++y) {
        int left = 0, right = 0;
        spans.span(y, left, right);
        std::uint32_t* row = target + static_cast<std::size_t>(y) * canvas.width();
        if (!fixed) {
            for (int x = left; x < right; ++x)
                put(row[x], definition.pixel(source, x, y));
            continue;
        }
        Fixed u = u_start + Fixed(left - box.left) * u_x + Fixed(y - box.top) * u_y;
        Fixed v = v_start + Fixed(left - box.left) * v_x + Fixed(y - box.top) * v_y;
        for (int x = left; x < right; ++x, u += u_x, v += v_x) {
            if (near_whole(u) || near_whole(v)) {
                put(row[x], definition.pixel(source, x, y));
                continue;
            }
            const unsigned column = whole_part(u) - opaque.left;
            const unsigned line = whole_part(v) - opaque.top;
            if (column < columns && line < lines)
                put(row[x], pixels[static_cast<std::size_t>(line + opaque.top) * source.width() +
                                   column + opaque.left]);
        }
    }
}

} // namespace host
