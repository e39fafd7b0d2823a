// The "vd_low_oil_press" gauge: one lamp for each of three engines, lit
// while the engine's oil value is below 11000. Each lamp position carries two
// icons, a lit and an unlit lamp, of which exactly one is in state 0 (the
// only state whose bitmap the module carries).
#include "elements.h"
#include "geometry.h"
#include "host_numbers.h"

using namespace panel;
using namespace low_oil_press;

namespace {

constexpr double kLowOilPressure = 11000.0;

// NaN is not at least 11000, so it counts as low.
bool engine_low(const ModuleVar* var) {
    return !(var->value >= kLowOilPressure);
}

// State 0 shows the lit lamp while the engine is low.
double lit_lamp_state(ModuleVar* var) {
    return engine_low(var) ? 0.0 : 1.0;
}
// State 0 shows the unlit lamp while the engine is not low.
double unlit_lamp_state(ModuleVar* var) {
    return engine_low(var) ? 1.0 : 0.0;
}

// A function of its own for each icon, sharing the two bodies.
double PANEL_STDCALL lit_lamp1_cb(ModuleVar* var) {
    return lit_lamp_state(var);
}
double PANEL_STDCALL lit_lamp2_cb(ModuleVar* var) {
    return lit_lamp_state(var);
}
double PANEL_STDCALL lit_lamp3_cb(ModuleVar* var) {
    return lit_lamp_state(var);
}
double PANEL_STDCALL unlit_lamp1_cb(ModuleVar* var) {
    return unlit_lamp_state(var);
}
double PANEL_STDCALL unlit_lamp2_cb(ModuleVar* var) {
    return unlit_lamp_state(var);
}
double PANEL_STDCALL unlit_lamp3_cb(ModuleVar* var) {
    return unlit_lamp_state(var);
}

// Room for five records; the first with key 0 ends the list.
FailureRecord engine1_failures[5] = {{.key = 1, .action = 3}, {.key = 0, .action = 2}};
FailureRecord engine2_failures[5] = {{.key = 1, .action = 3}, {.key = 0, .action = 2}};
FailureRecord engine3_failures[5] = {{.key = 1, .action = 3}, {.key = 0, .action = 2}};

constexpr IconElement lamp(std::int32_t bitmap_id, Point position, std::uint32_t image_flags,
                           std::uint32_t token, ElementCallback callback, FailureRecord* failures) {
    return {
        .header = element_header(kIcon, {.bitmap_id = bitmap_id,
                                         .position = position,
                                         .image_flags = image_flags,
                                         .failure_list = failures}),
        .var = {.token = token},
        .callback = callback,
        .state_count = 2,
    };
}

// clang-format off
//                                       bitmap            position           flags token             callback        failures
constinit IconElement lit_lamp1   = lamp(kLitLampBitmap,   kLampPositions[0], image_flags::lit_lamp, token::oil_pressure_1, lit_lamp1_cb,   engine1_failures);
constinit IconElement lit_lamp2   = lamp(kLitLampBitmap,   kLampPositions[1], image_flags::lit_lamp, token::oil_pressure_2, lit_lamp2_cb,   engine2_failures);
constinit IconElement lit_lamp3   = lamp(kLitLampBitmap,   kLampPositions[2], image_flags::lit_lamp, token::oil_pressure_3, lit_lamp3_cb,   engine3_failures);
constinit IconElement unlit_lamp1 = lamp(kUnlitLampBitmap, kLampPositions[0], image_flags::backdrop, token::oil_pressure_1, unlit_lamp1_cb, engine1_failures);
constinit IconElement unlit_lamp2 = lamp(kUnlitLampBitmap, kLampPositions[1], image_flags::backdrop, token::oil_pressure_2, unlit_lamp2_cb, engine2_failures);
constinit IconElement unlit_lamp3 = lamp(kUnlitLampBitmap, kLampPositions[2], image_flags::backdrop, token::oil_pressure_3, unlit_lamp3_cb, engine3_failures);
// clang-format on

ElementHeader* oil_background_list[] = {
    &lit_lamp1.header,   &lit_lamp2.header,   &lit_lamp3.header, &unlit_lamp1.header,
    &unlit_lamp2.header, &unlit_lamp3.header, nullptr,
};

constinit StaticImageElement oil_background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::backdrop,
                                            .element_list = oil_background_list}),
};

} // namespace

StaticImageElement* panel::gauge_root = &oil_background;
constinit char panel::gauge_name[] = "vd_low_oil_press";
constinit GaugeHeader panel::gauge_header = make_gauge_header(57);
constinit const GaugeSteps panel::gauge_steps = {};
