// The brake lamp's bitmaps: the panel with the lamp unlit, and the lit lamp
// the host draws over it.
#include "geometry.h"
#include "recipe.h"

namespace {

using bitmap_gen::Canvas;
using bitmap_gen::Font;
using bitmap_gen::Rect;
using bitmap_gen::Rgb;
using namespace brake_lamp;

constexpr Rgb panel_grey{98, 100, 104};
constexpr Rgb unlit_red{96, 14, 14};
constexpr Rgb lit_red{255, 60, 40};
constexpr Rgb label_white{255, 255, 255};

constexpr Rect lamp_disc{0, 0, kLampSize.x, kLampSize.y};

void draw_panel(Canvas& canvas) {
    canvas.fill_rect({0, 0, kPanelSize.x, kPanelSize.y}, panel_grey);
    canvas.fill_ellipse({kLampPosition.x + lamp_disc.left, kLampPosition.y + lamp_disc.top,
                         kLampPosition.x + lamp_disc.right, kLampPosition.y + lamp_disc.bottom},
                        unlit_red);
    canvas.text("BRAKE", {kPanelSize.x / 2.0, 66}, Font{.pixel_height = 13}, label_white);
}

// The panel's grey around the disc, so that the lit lamp covers the unlit
// one with clean edges (pure black would be left out, but blended edges
// would darken).
void draw_lit_lamp(Canvas& canvas) {
    canvas.clear(panel_grey);
    canvas.fill_ellipse(lamp_disc, lit_red);
}

// clang-format off
constexpr bitmap_gen::BitmapRecipe recipes[] = {
    {panel::kBackgroundBitmapId, kPanelSize.x, kPanelSize.y, draw_panel   },
    {kLampBitmap,                kLampSize.x,  kLampSize.y,  draw_lit_lamp},
};
// clang-format on

} // namespace

GAUGE_ART(brake_lamp, recipes);
