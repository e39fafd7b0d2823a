// The quadrant's element tree: three throttles, flap and spoiler handles,
// parking brake, gear lever and gear lights, each following one simulator
// variable.
#include "elements.h"
#include "host_numbers.h"
#include "quadrant.h"

using namespace panel;

namespace quadrant {

namespace {

// The two ends of the gear lever's travel and of each gear leg.
constexpr double kGearUp = 0.0;
constexpr double kGearDown = 16383.0;

// The spoiler's armed position, drawn at mid-travel beside the ARM label.
constexpr double kSpoilerArmed = 4800.0;
constexpr double kSpoilerArmedDrawn = 8192.0;

constexpr SliderElement lever(std::int32_t bitmap_id, Point position, std::uint32_t token,
                              double scale, ElementCallback callback = nullptr) {
    return SliderElement{
        .header = element_header(
            kSlider,
            {.bitmap_id = bitmap_id, .position = position, .image_flags = image_flags::lever}),
        .y = {.var = {.token = token}, .callback = callback, .scale = scale},
    };
}

constexpr IconElement icon(std::int32_t bitmap_id, Point position, std::uint32_t image_flags,
                           std::uint32_t token, ElementCallback callback, std::uint32_t state_count,
                           ElementHeader** element_list = nullptr) {
    return IconElement{
        .header = element_header(kIcon, {.bitmap_id = bitmap_id,
                                         .position = position,
                                         .image_flags = image_flags,
                                         .element_list = element_list}),
        .var = {.token = token},
        .callback = callback,
        .state_count = state_count,
    };
}

// State 1, the handle turned, while the brake is set.
double PANEL_STDCALL parking_brake_icon_cb(ModuleVar* var) {
    return var->value > 0.0 ? 1.0 : 0.0;
}

extern SliderElement spoiler_slider;

// Reads the slider's own variable rather than its argument.
double PANEL_STDCALL spoiler_slider_y_cb(ModuleVar*) {
    const double position = spoiler_slider.y.var.value;
    return position == kSpoilerArmed ? kSpoilerArmedDrawn : position;
}

// State 1 shows the knob up, state 0 down. The lever stops only at its two
// ends, so any other value shows the end it is nearer to; a value that is
// no number at all shows the lever down, where the gear is safe to land.
double PANEL_STDCALL gear_lever_icon_cb(ModuleVar* var) {
    constexpr double midway = (kGearUp + kGearDown) / 2;
    return var->value < midway ? 1.0 : 0.0;
}

// State 0 green DN, 1 dark, 2 red hatching for a leg in transit.
double gear_light_state(ModuleVar* var) {
    if (var->value == kGearUp)
        return 1.0;
    if (var->value == kGearDown)
        return 0.0;
    return 2.0;
}

// Each light is bound to a callback of its own.
double PANEL_STDCALL gear_light_center_icon_cb(ModuleVar* var) {
    return gear_light_state(var);
}
double PANEL_STDCALL gear_light_left_icon_cb(ModuleVar* var) {
    return gear_light_state(var);
}
double PANEL_STDCALL gear_light_right_icon_cb(ModuleVar* var) {
    return gear_light_state(var);
}

constinit SliderElement throttle1_slider =
    lever(kThrottleKnobBitmap, kThrottlePositions[0], token::throttle_1, kThrottleScale);
constinit SliderElement throttle2_slider =
    lever(kThrottleKnobBitmap, kThrottlePositions[1], token::throttle_2, kThrottleScale);
constinit SliderElement throttle3_slider =
    lever(kThrottleKnobBitmap, kThrottlePositions[2], token::throttle_3, kThrottleScale);
constinit SliderElement flaps_slider =
    lever(kFlapHandleBitmap, kFlapHandlePosition, token::flaps_handle, kFlapsScale);
constinit SliderElement spoiler_slider =
    lever(kSpoilerHandleBitmap, kSpoilerHandlePosition, token::spoiler_handle, kSpoilerScale,
          spoiler_slider_y_cb);

// The levers are drawn over the parking-brake handle.
constinit ElementHeader* parking_brake_list[] = {
    &throttle1_slider.header, &throttle2_slider.header, &throttle3_slider.header,
    &flaps_slider.header,     &spoiler_slider.header,   nullptr,
};

constinit IconElement gear_lever_icon =
    icon(kGearLeverBitmap, kGearLeverPosition, image_flags::lever, token::gear_lever,
         gear_lever_icon_cb, 2);
constinit IconElement gear_light_center =
    icon(kGearLightBitmap, kGearLightCenterPosition, image_flags::overlay,
         token::gear_position_centre, gear_light_center_icon_cb, 3);
constinit IconElement gear_light_left =
    icon(kGearLightBitmap, kGearLightLeftPosition, image_flags::overlay, token::gear_position_left,
         gear_light_left_icon_cb, 3);
constinit IconElement gear_light_right =
    icon(kGearLightBitmap, kGearLightRightPosition, image_flags::overlay,
         token::gear_position_right, gear_light_right_icon_cb, 3);

constinit ElementHeader* background_list[] = {
    &parking_brake_icon.header, &gear_lever_icon.header,  &gear_light_center.header,
    &gear_light_left.header,    &gear_light_right.header, nullptr,
};

} // namespace

constinit IconElement parking_brake_icon =
    icon(kParkingBrakeBitmap, kParkingBrakePosition, image_flags::lever, token::parking_brake,
         parking_brake_icon_cb, 2, parking_brake_list);

constinit StaticImageElement quadrant_background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::backdrop,
                                            .element_list = background_list}),
};

} // namespace quadrant

StaticImageElement* panel::gauge_root = &quadrant::quadrant_background;
constinit char panel::gauge_name[] = "kestrum";
constinit GaugeHeader panel::gauge_header = make_gauge_header(100);
