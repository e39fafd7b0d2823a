// Barometric setting window: the window panel with its Pressure label, and
// the mismatch light dark and lit.

#include "geometry.h"
#include "recipe.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using bitmap_gen::Canvas;
using bitmap_gen::Font;
using bitmap_gen::Rect;
using bitmap_gen::Rgb;
using namespace baro_window;

constexpr Rgb surround_black{0, 0, 0}; // the host shows it as transparent
constexpr Rgb window_black{8, 8, 8};
constexpr Rgb label_strip{40, 40, 40};
constexpr Rgb label_grey{200, 200, 200};
constexpr Rgb lamp_red{255, 0, 0};

constexpr int light_size = kLightSize;

// Pixel ranges are inclusive; a Rect covers [left, right).
constexpr Rect window{21, 14, 190, 78};
constexpr Rect strip{21, 78, 190, 113};
// The dark light is the window's colour: it must lie on the window.
static_assert(window.left <= kLightPosition.x && kLightPosition.x + light_size <= window.right &&
              window.top <= kLightPosition.y && kLightPosition.y + light_size <= window.bottom);

void draw_panel(Canvas& canvas) {
    for (Rgb colour : {surround_black, window_black, label_strip})
        canvas.pin_colour(colour);
    canvas.clear(surround_black);
    canvas.fill_rect(window, window_black);
    canvas.fill_rect(strip, label_strip);
    // Capitals 13 pixels high, from about x 56 to 131 and y 87 to 99.
    const Font font{.face = "Liberation Sans", .pixel_height = 19};
    canvas.text("Pressure", {93.5, 93}, font, label_grey);
}

void draw_dark_light(Canvas& canvas) {
    canvas.pin_colour(window_black);
    canvas.clear(window_black);
}

// A round lamp filling the square: pure red in the middle, darker towards
// the rim, the window's colour in the corners.
void draw_red_light(Canvas& canvas) {
    canvas.pin_colour(window_black);
    canvas.pin_colour(lamp_red);
    canvas.clear(window_black);
    constexpr double centre = light_size / 2.0;
    canvas.shade({0, 0, light_size, light_size}, [](double x, double y) -> std::optional<Rgb> {
        const double r = std::hypot(x - centre, y - centre) / centre;
        if (r > 1.0)
            return std::nullopt;
        // Flat red up to a third of the radius, then down to a deep red at the rim.
        const double fade = std::clamp((r - 0.35) / 0.65, 0.0, 1.0);
        const auto red = static_cast<std::uint8_t>(std::lround(255 - 135 * fade * fade));
        return Rgb{red, 0, 0};
    });
}

// clang-format off
constexpr bitmap_gen::BitmapRecipe recipes[] = {
    {panel::kBackgroundBitmapId,             kPanelSize.x, kPanelSize.y, draw_panel     },
    {kLightBitmap,                           light_size,   light_size,   draw_dark_light},
    {panel::icon_bitmap_id(kLightBitmap, 1), light_size,   light_size,   draw_red_light },
};
// clang-format on

} // namespace

GAUGE_ART(baro_window, recipes);
