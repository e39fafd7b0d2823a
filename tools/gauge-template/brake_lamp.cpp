// The "BRAKE_LAMP" gauge: one lamp, lit while the parking brake is set.
#include "elements.h"
#include "geometry.h"
#include "host_numbers.h"

using namespace panel;
using namespace brake_lamp;

namespace {

constexpr double kBrakeSet = position::down / 2;

// State 0 shows the lit lamp; state 1 has no bitmap, so the lamp is hidden
// and the background's unlit lamp shows.
double PANEL_STDCALL lamp_cb(ModuleVar* var) {
    return var->value >= kBrakeSet ? 0.0 : 1.0;
}

constinit IconElement lamp = {
    .header = element_header(kIcon, {.bitmap_id = kLampBitmap,
                                     .position = kLampPosition,
                                     .image_flags = image_flags::lit_lamp}),
    .var = {.token = token::parking_brake},
    .callback = lamp_cb,
    .state_count = 2,
};

ElementHeader* background_list[] = {&lamp.header, nullptr};

constinit StaticImageElement background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::backdrop,
                                            .element_list = background_list}),
};

} // namespace

StaticImageElement* panel::gauge_root = &background;
constinit char panel::gauge_name[] = "BRAKE_LAMP";
constinit GaugeHeader panel::gauge_header = make_gauge_header(57);
constinit const GaugeSteps panel::gauge_steps = {};
