// The "my_gauge" gauge: oil pressure on a dial from 0 to 100, and a lamp lit
// while the pressure is low.
#include "elements.h"
#include "geometry.h"
#include "host_numbers.h"

#include <array>

using namespace panel;
using namespace gauge;

namespace {

constexpr double kFullScale = 22000.0;   // the variable at the dial's 100
constexpr double kLowPressure = 11000.0; // the lamp is lit below it

// Keeps the needle on the dial; NaN fails every comparison and reads 0.
double PANEL_STDCALL needle_cb(ModuleVar* var) {
    const double reading = var->value / kFullScale * 100.0;
    if (reading > 100.0)
        return 100.0;
    if (reading >= 0.0)
        return reading;
    return 0.0;
}

// State 0 shows the lit lamp; state 1 would show bitmap kLampBitmap + 3,
// which the module does not carry, so the lamp is hidden and the
// background's unlit lamp shows.
double PANEL_STDCALL lamp_cb(ModuleVar* var) {
    return var->value < kLowPressure ? 0.0 : 1.0;
}

// A writable copy: the host may fill in the rows' own fields.
constinit std::array needle_table = std::to_array(kDialTable);

constinit NeedleElement needle = {
    .header = element_header(kNeedle, {.bitmap_id = kNeedleBitmap,
                                       .position = kPivot,
                                       .offset = kNeedlePivot,
                                       .image_flags = image_flags::overlay}),
    .var = {.token = token::oil_pressure_1},
    .callback = needle_cb,
    .tip = kNeedleTip,
    .table = needle_table.data(),
    .row_count = needle_table.size(),
    .needle_setting = 1,
};

constinit IconElement lamp = {
    .header = element_header(kIcon, {.bitmap_id = kLampBitmap,
                                     .position = kLampPosition,
                                     .image_flags = image_flags::lit_lamp}),
    .var = {.token = token::oil_pressure_1},
    .callback = lamp_cb,
    .state_count = 2,
};

// Drawn in this order, after the background: the lamp, then the needle over it.
ElementHeader* background_list[] = {&lamp.header, &needle.header, nullptr};

constinit StaticImageElement background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::backdrop,
                                            .element_list = background_list}),
};

} // namespace

StaticImageElement* panel::gauge_root = &background;
constinit char panel::gauge_name[] = "my_gauge";
constinit GaugeHeader panel::gauge_header = make_gauge_header(57);
constinit const GaugeSteps panel::gauge_steps = {};
