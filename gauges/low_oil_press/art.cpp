// Low oil pressure annunciator: the panel with three lamp openings, and one
// lamp lit and unlit (the host places a lamp over each opening).

#include "geometry.h"
#include "paint.h"
#include "recipe.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using bitmap_gen::Align;
using bitmap_gen::Canvas;
using bitmap_gen::Font;
using bitmap_gen::mix;
using bitmap_gen::Rect;
using bitmap_gen::Rgb;
using namespace low_oil_press;

constexpr Rgb panel_grey{98, 100, 104};
constexpr Rgb panel_light{146, 148, 152};
constexpr Rgb panel_shadow{58, 60, 64};
constexpr Rgb bezel_dark{34, 35, 38};
constexpr Rgb opening_dark{18, 18, 20};
constexpr Rgb strip_black{8, 8, 8}; // not pure black, which the host shows as transparent
constexpr Rgb label_white{255, 255, 255};

constexpr int lamp_width = kLampSize.x;
constexpr int lamp_height = kLampSize.y;

// Colour ramp through evenly spaced stops, t in [0, 1].
template <std::size_t N> Rgb ramp(const Rgb (&stops)[N], double t) {
    const double position = std::clamp(t, 0.0, 1.0) * (N - 1);
    const std::size_t i = std::min(static_cast<std::size_t>(position), N - 2);
    return mix(stops[i], stops[i + 1], position - i);
}

// Distance from the lamp centre relative to the rim (0 centre, 1 rim), or
// nothing outside the disc.
std::optional<double> lamp_radius(double x, double y) {
    const double dx = (x - lamp_width / 2.0) / (lamp_width / 2.0);
    const double dy = (y - lamp_height / 2.0) / (lamp_height / 2.0);
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > 1.0) {
        return std::nullopt;
    }
    return r;
}

// Strength (0..1) of the lens's moulded pattern of small crosses.
double cross_pattern(double x, double y) {
    constexpr double cell = 9;
    constexpr double arm = 1.1;   // half width of each bar
    constexpr double reach = 3.4; // half length of each bar
    const double cx = std::fmod(x - lamp_width / 2.0 + cell * 50.5, cell) - cell / 2;
    const double cy = std::fmod(y - lamp_height / 2.0 + cell * 50.5, cell) - cell / 2;
    const bool horizontal = std::abs(cy) <= arm && std::abs(cx) <= reach;
    const bool vertical = std::abs(cx) <= arm && std::abs(cy) <= reach;
    return horizontal || vertical ? 1.0 : 0.0;
}

void draw_panel(Canvas& canvas) {
    for (Rgb colour : {panel_grey, opening_dark, strip_black, label_white}) {
        canvas.pin_colour(colour);
    }
    const double w = canvas.width();
    const double h = canvas.height();
    canvas.fill_rect({0, 0, w, h}, panel_shadow);
    canvas.fill_rect({0, 0, w - 2, h - 2}, panel_light);
    canvas.fill_rect({2, 2, w - 2, h - 2}, panel_grey);

    for (panel::Point at : kLampPositions) {
        const Rect opening{static_cast<double>(at.x), static_cast<double>(at.y),
                           static_cast<double>(at.x + lamp_width),
                           static_cast<double>(at.y + lamp_height)};
        // A bevelled bezel: lit from the top left, shadowed at the bottom right.
        const Rect bezel{opening.left - 4, opening.top - 4, opening.right + 4, opening.bottom + 4};
        canvas.fill_ellipse({bezel.left + 1, bezel.top + 1, bezel.right + 1, bezel.bottom + 1},
                            panel_light);
        canvas.fill_ellipse({bezel.left - 1, bezel.top - 1, bezel.right - 1, bezel.bottom - 1},
                            panel_shadow);
        canvas.fill_ellipse(bezel, bezel_dark);
        canvas.fill_ellipse(opening, opening_dark);
    }

    const Rect strip{8, 93, w - 8, h - 6};
    canvas.fill_rect(strip, strip_black);
    const Font font{.face = "Liberation Sans", .pixel_height = 13, .weight = FW_BOLD};
    canvas.text("LOW OIL PRESSURE", {w / 2, (strip.top + strip.bottom) / 2}, font, label_white,
                Align::centre);
}

void draw_lit_lamp(Canvas& canvas) {
    // clang-format off
    static constexpr Rgb glow[] = {
        {255, 255, 255},
        {255, 250, 222},
        {255, 218, 120},
        {255, 164, 52 },
        {244, 118, 24 },
    };
    // clang-format on
    canvas.shade({0, 0, lamp_width, lamp_height}, [](double x, double y) -> std::optional<Rgb> {
        const std::optional<double> r = lamp_radius(x, y);
        if (!r) {
            return std::nullopt;
        }
        const Rgb base = ramp(glow, *r * *r * 0.85 + *r * 0.15);
        // The lens pattern shows faintly through the light.
        return mix(base, {255, 255, 255}, cross_pattern(x, y) * 0.18 * (1 - *r));
    });
}

void draw_unlit_lamp(Canvas& canvas) {
    // clang-format off
    static constexpr Rgb lens[] = {
        {150, 34, 30},
        {128, 24, 22},
        {96,  14, 14},
        {62,  8,  8 },
    };
    // clang-format on
    canvas.shade({0, 0, lamp_width, lamp_height}, [](double x, double y) -> std::optional<Rgb> {
        const std::optional<double> r = lamp_radius(x, y);
        if (!r) {
            return std::nullopt;
        }
        Rgb colour = ramp(lens, *r);
        colour = mix(colour, {196, 70, 60}, cross_pattern(x, y) * 0.55 * (1.1 - *r));
        // A soft reflection towards the top left.
        const double hx = (x - lamp_width * 0.36) / (lamp_width * 0.26);
        const double hy = (y - lamp_height * 0.3) / (lamp_height * 0.18);
        const double highlight = std::max(0.0, 1 - std::sqrt(hx * hx + hy * hy));
        return mix(colour, {236, 150, 140}, highlight * 0.45);
    });
}

// clang-format off
constexpr bitmap_gen::BitmapRecipe recipes[] = {
    {panel::kBackgroundBitmapId, kPanelSize.x, kPanelSize.y, draw_panel     },
    {kLitLampBitmap,             lamp_width,   lamp_height,  draw_lit_lamp  },
    {kUnlitLampBitmap,           lamp_width,   lamp_height,  draw_unlit_lamp},
};
// clang-format on

} // namespace

GAUGE_ART(low_oil_press, recipes);
