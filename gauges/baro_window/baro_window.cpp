// The "ORV.Pressure" gauge: the altimeter setting as text, in inches of
// mercury or millibars as the host's units selector says, and a red light
// while the setting differs from the host's reference pressure.
#include <windows.h>

#include "elements.h"
#include "geometry.h"
#include "host_calls.h"
#include "host_numbers.h"

using namespace panel;
using namespace baro_window;

namespace {

// Shown instead of a reading that the five characters of the box cannot
// hold or that is not a number: a pilot must not take it for a setting.
constexpr char kNoReading[] = "-----";

// The light's own view of token 75, refreshed with var_lookup on every call.
ModuleVar reference_pressure_var = {.token = token::reference_pressure};

FailureRecord baro_failures[] = {
    {.key = 1, .action = 3},
    {.key = 0, .action = 0}, // ends the list
    {.key = 0, .action = 0},
};

double PANEL_STDCALL baro_setting_text_cb(double x);
double PANEL_STDCALL baro_mismatch_icon_cb(ModuleVar* setting);

constinit StringElement baro_setting_text = {
    .header = element_header(kString, {.bitmap_id = kNoBitmap,
                                       .position = {kSettingBox.x, kSettingBox.y},
                                       .image_flags = image_flags::baro_setting,
                                       .failure_list = baro_failures}),
    .vars = {{.token = token::barometric_setting},
             {.token = token::pressure_units},
             {.token = token::reference_pressure}},
    .callback = baro_setting_text_cb,
    .box_width = kSettingBox.width,
    .box_height = kSettingBox.height,
    .text_colour = 0x00F0F0F0,
    .background_colour = 0x005C5C5C,
    .font_face = "Courier New",
    .font_weight = 400,
    .character_set = 1,
    .text_flags = text_flags::centred_line,
    .character_count = 5,
};

// "%5d" holds -9999 to 99999; the range test also turns away NaN and the
// infinities before any conversion.
void write_millibars(char* text, double millibars) {
    if (!(millibars > -10000.0 && millibars < 100000.0)) {
        wsprintfA(text, "%s", kNoReading);
        return;
    }
    wsprintfA(text, "%5d", static_cast<int>(millibars));
}

// 1013.20 millibars are 29.92 inches. Everything below a hundredth is
// dropped, toward zero; settings from -9.99 to 99.99 inches fit the box.
void write_inches(char* text, double millibars) {
    const double inches = (millibars * 2992.0) / 101320.0;
    if (!(inches > -10.0 && inches < 100.0)) {
        wsprintfA(text, "%s", kNoReading);
        return;
    }
    const int whole = static_cast<int>(inches);
    const int hundredths = static_cast<int>(inches * 100.0 - whole * 100);
    if (whole < 0 || hundredths < 0) // one sign in front, not one on each part
        wsprintfA(text, "-%d%s%2.2d", -whole, ".", -hundredths);
    else
        wsprintfA(text, "%2d%s%2.2d", whole, ".", hundredths);
}

double PANEL_STDCALL baro_setting_text_cb(double x) {
    const double millibars = x / 16.0;
    const double units = baro_setting_text.vars[1].value;
    // Any value other than 0 selects millibars; 0, -0 and NaN select inches.
    if (units < 0.0 || units > 0.0)
        write_millibars(baro_setting_text.text, millibars);
    else
        write_inches(baro_setting_text.text, millibars);
    return millibars;
}

constinit IconElement baro_mismatch_icon = {
    .header = element_header(kIcon, {.bitmap_id = kLightBitmap,
                                     .position = kLightPosition,
                                     .image_flags = image_flags::baro_light,
                                     .failure_list = baro_failures}),
    .var = {.token = token::barometric_setting},
    .callback = baro_mismatch_icon_cb,
    .state_count = 2,
};

// Lit (1) while the setting differs from the reference; a NaN on either side
// compares unordered and leaves the light dark.
double PANEL_STDCALL baro_mismatch_icon_cb(ModuleVar* setting) {
    host::var_lookup(&reference_pressure_var);
    const double millibars = setting->value / 16.0;
    const double reference = reference_pressure_var.value;
    return (millibars < reference || millibars > reference) ? 1.0 : 0.0;
}

ElementHeader* baro_background_list[] = {&baro_setting_text.header, &baro_mismatch_icon.header,
                                         nullptr};

constinit StaticImageElement baro_background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::backdrop,
                                            .element_list = baro_background_list}),
};

// The light reads the reference from its first call on.
void prepare_reference_pressure() {
    host::var_initialize(&reference_pressure_var);
}

} // namespace

StaticImageElement* panel::gauge_root = &baro_background;
constinit char panel::gauge_name[] = "ORV.Pressure";
constinit GaugeHeader panel::gauge_header = make_gauge_header(40);
constinit const GaugeSteps panel::gauge_steps = {.before_install = prepare_reference_pressure};
