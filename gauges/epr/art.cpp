// EPR (engine pressure ratio) gauge: the dial and the needle.

#include "geometry.h"
#include "paint.h"
#include "recipe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <span>

namespace {

using bitmap_gen::Canvas;
using bitmap_gen::Font;
using bitmap_gen::Point;
using bitmap_gen::Rgb;
using namespace epr;

constexpr Rgb face_grey{41, 41, 41};
constexpr Rgb cream = bitmap_gen::from_colorref(kFigureColour);
constexpr Rgb window_dark{16, 16, 24};
constexpr Rgb window_outline{132, 132, 132};
constexpr Rgb status_orange{255, 132, 66};
constexpr Rgb needle_grey{219, 221, 225};

constexpr Point at(panel::Point p) {
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

constexpr Point pivot = at(kPivot);
constexpr std::span needle_table{kDialTable};
constexpr double table_step = 0.2;

// Angles (radians, clockwise on screen from +x) of the table rows, unwrapped
// so that they grow with the value.
std::array<double, needle_table.size()> table_angles() {
    std::array<double, needle_table.size()> angles{};
    for (std::size_t i = 0; i < needle_table.size(); ++i) {
        const Point p = at(needle_table[i].dial_point);
        angles[i] = std::atan2(p.y - pivot.y, p.x - pivot.x);
        if (i > 0 && angles[i] < angles[i - 1]) {
            angles[i] += 2 * std::numbers::pi;
        }
    }
    return angles;
}

double angle_of(double value) {
    static const auto angles = table_angles();
    const double position = (value - needle_table.front().value) / table_step;
    const int row = std::clamp(static_cast<int>(std::floor(position)), 0,
                               static_cast<int>(needle_table.size()) - 2);
    const double fraction = position - row;
    return angles[row] + (angles[row + 1] - angles[row]) * fraction;
}

Point polar(double angle, double radius) {
    return {pivot.x + radius * std::cos(angle), pivot.y + radius * std::sin(angle)};
}

// Tick geometry: all ticks end at the same outer radius; the needle tip
// reaches the inner end of the long ones.
constexpr double tick_outer = 129;
constexpr double long_tick_inner = kNeedleTip.x - kNeedlePivot.x;
constexpr double medium_tick_inner = 118;
constexpr double short_tick_inner = 122;
constexpr int ticks_per_row = 4; // every 0.05
constexpr double label_gap = 5;

void draw_ticks(Canvas& canvas) {
    const int tick_count = (static_cast<int>(needle_table.size()) - 1) * ticks_per_row + 1;
    for (int i = 0; i < tick_count; ++i) {
        const double value = needle_table.front().value + i * table_step / ticks_per_row;
        const double angle = angle_of(value);
        const bool long_tick = i % ticks_per_row == 0;
        const bool medium_tick = i % (ticks_per_row / 2) == 0;
        const double inner = long_tick     ? long_tick_inner
                             : medium_tick ? medium_tick_inner
                                           : short_tick_inner;
        const double width = long_tick ? 3.2 : medium_tick ? 2.4 : 1.8;
        canvas.line(polar(angle, inner), polar(angle, tick_outer), cream, width);
    }
}

void draw_labels(Canvas& canvas) {
    const Font font{.face = "Liberation Sans", .pixel_height = 19, .weight = FW_BOLD};
    const double digit_height = canvas.cap_height(font);
    for (std::size_t i = 0; i + 1 < needle_table.size(); ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%.1f", needle_table[i].value);
        const double angle = angle_of(needle_table[i].value);
        const double width = canvas.text_size(text, font).x;
        // Keep the label's box clear of the tick ends whatever its direction.
        const double half_extent =
            std::abs(std::cos(angle)) * width / 2 + std::abs(std::sin(angle)) * digit_height / 2;
        canvas.text(text, polar(angle, long_tick_inner - label_gap - half_extent), font, cream);
    }
}

// The readout's window. Its right part reaches a little higher and lower
// than its left part; the top left corner is cut to stay clear of the last
// tick.
// clang-format off
constexpr Point readout_window[] = {
    {112, 72 },
    {118, 66 },
    {158, 66 },
    {161, 63 },
    {222, 63 },
    {222, 125},
    {161, 125},
    {158, 122},
    {112, 122},
};
// clang-format on
// The host's digits must fall inside the window, within the height of its
// lower left part.
static_assert(readout_window[0].x < kReadoutBox.x &&
              kReadoutBox.x + kReadoutBox.width < readout_window[4].x &&
              readout_window[1].y < kReadoutBox.y &&
              kReadoutBox.y + kReadoutBox.height < readout_window[8].y);

void draw_readout_window(Canvas& canvas) {
    canvas.fill_polygon(readout_window, window_dark);
    canvas.outline_polygon(readout_window, window_outline, 2);
}

void draw_dial(Canvas& canvas) {
    for (Rgb colour : {face_grey, cream, window_dark, window_outline, status_orange}) {
        canvas.pin_colour(colour);
    }
    canvas.fill_ellipse({34, 50, 301, 317}, face_grey);
    draw_ticks(canvas);
    draw_labels(canvas);
    draw_readout_window(canvas);

    const Font title{.face = "Liberation Sans", .pixel_height = 20, .weight = FW_BOLD};
    const double zero_eight_angle = angle_of(needle_table.front().value);
    const Point zero_eight = polar(zero_eight_angle, long_tick_inner - label_gap - 14);
    canvas.text("EPR", {zero_eight.x - 4, zero_eight.y - 27}, title, cream);

    canvas.fill_ellipse({147 - 8.5, 122 - 8.5, 147 + 8.5, 122 + 8.5}, status_orange);
}

// Unrotated the needle points along +x, along its pivot's row, the middle
// of the bitmap: as high as the bitmap at x = 0, two rows high at the tip.
void draw_needle(Canvas& canvas) {
    canvas.pin_colour(needle_grey);
    constexpr double centre = kNeedlePivot.y;
    constexpr double base_half_height = kNeedleSize.y / 2;
    constexpr double tip_half_height = 1;
    constexpr double tip_column = kNeedleTip.x;
    static_assert(kNeedleTip.y == kNeedlePivot.y && centre == base_half_height);
    canvas.shade({0, 0, kNeedleSize.x, kNeedleSize.y},
                 [](double x, double y) -> std::optional<Rgb> {
                     const double half =
                         base_half_height - (base_half_height - tip_half_height) * x / tip_column;
                     if (std::abs(y - centre) <= half) {
                         return needle_grey;
                     }
                     return std::nullopt;
                 });
}

// clang-format off
constexpr bitmap_gen::BitmapRecipe recipes[] = {
    {panel::kBackgroundBitmapId, kDialSize.x,   kDialSize.y,   draw_dial  },
    {kNeedleBitmap,              kNeedleSize.x, kNeedleSize.y, draw_needle},
};
// clang-format on

} // namespace

GAUGE_ART(epr, recipes);
