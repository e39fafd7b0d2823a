// The quadrant's mouse areas: flaps, spoilers and gear send their areas'
// events; the parking brake and the throttles have handlers that choose or
// compute what to send.
#include "elements.h"
#include "host_calls.h"
#include "host_numbers.h"
#include "quadrant.h"

using namespace panel;

namespace quadrant {

namespace {

// Throttle settings: full power at the top of the background, idle four
// fifths of the way down, full reverse below.
constexpr double kIdleFraction = 0.8;
constexpr int kThrottleShift = 14;

std::int32_t PANEL_STDCALL parking_brake_mouse_cb(MousePosition*, std::uint32_t) {
    const double brake = parking_brake_icon.var.value;
    if (brake == 0.0)
        host::trigger_event(event::parking_brake_set, 0);
    if (brake > 0.0)
        host::trigger_event(event::parking_brake_release, 0);
    return 0;
}

// The setting is 16384 times the pointer's height above the idle row (the
// idle line truncated to a row) over the idle line's own depth. The product
// is formed in a double, where it is exact (a difference of two 32-bit
// integers times 2^14 needs at most 47 bits), and the quotient bounded
// before it becomes an integer, so no position overflows; bounding first
// gives what truncating first would.
void send_throttle_setting(const MousePosition& position, std::uint32_t event) {
    const std::int32_t height = quadrant_background.image->size.y;
    if (height <= 0)
        return; // no picture, no idle line
    const double idle_line = kIdleFraction * height;
    const std::int32_t idle_row = static_cast<std::int32_t>(idle_line);
    const double distance =
        (static_cast<double>(idle_row) - position.y) * static_cast<double>(1 << kThrottleShift);
    const double setting = distance / idle_line;
    std::int32_t value;
    if (setting > kThrottleFull)
        value = kThrottleFull;
    else if (setting < kThrottleFullReverse)
        value = kThrottleFullReverse;
    else
        value = static_cast<std::int32_t>(setting);
    host::trigger_event(event, value);
}

std::int32_t PANEL_STDCALL throttle1_mouse_cb(MousePosition* position, std::uint32_t) {
    send_throttle_setting(*position, event::throttle_1_set);
    return 0;
}
std::int32_t PANEL_STDCALL throttle2_mouse_cb(MousePosition* position, std::uint32_t) {
    send_throttle_setting(*position, event::throttle_2_set);
    return 0;
}
std::int32_t PANEL_STDCALL throttle3_mouse_cb(MousePosition* position, std::uint32_t) {
    send_throttle_setting(*position, event::throttle_3_set);
    return 0;
}

constexpr MouseRect click_area(Box box, std::int32_t cursor, std::uint32_t event_id) {
    return event_area(box, cursor, mouse_flag::left_click, event_id);
}

// Where the host draws a bitmap.
constexpr Box drawn(Point position, Point size) {
    return {position.x, position.y, size.x, size.y};
}
// Rows y to y + height of a group, all across it, relative to the group.
constexpr Box band(Box group, std::int32_t y, std::int32_t height) {
    return {0, y, group.width, height};
}

// The three throttle slots, as wide as the knobs side by side; within it,
// each throttle's own slot under its knob.
constexpr Box kThrottles = {kThrottlePositions[0].x, 49,
                            kThrottlePositions[2].x + kThrottleKnobSize.x - kThrottlePositions[0].x,
                            232};
constexpr Box throttle(int engine) {
    return {kThrottlePositions[engine].x - kThrottles.x, 0, kThrottleKnobSize.x, kThrottles.height};
}
constexpr Box kFlaps = {kFlapHandlePosition.x, kFlapHandlePosition.y, kFlapHandleSize.x, 142};
constexpr Box kSpoiler = {kSpoilerHandlePosition.x, kSpoilerHandlePosition.y, kSpoilerHandleSize.x,
                          166};
constexpr Box kParkingBrake = drawn(kParkingBrakePosition, kParkingBrakeSize);
// 2 px above the lever's icon.
constexpr Box kGearLever = drawn({kGearLeverPosition.x, kGearLeverPosition.y - 2}, kGearLeverSize);
constexpr Box kGearLights = {
    kGearLightLeftPosition.x, kGearLightCenterPosition.y,
    kGearLightRightPosition.x + kGearLightSize.x - kGearLightLeftPosition.x,
    kGearLightLeftPosition.y + kGearLightSize.y - kGearLightCenterPosition.y};

// Boxes are relative to the enclosing group; the top-level groups' boxes are
// background pixels.
constinit MouseRect quadrant_mouse_list[] = {
    mouse_group({0, 0, 0, 0}, 0),
    mouse_group(kThrottles, help::throttles), // the three throttle slots
    handler_area(throttle(0), cursor::hand, mouse_flag::left_held, throttle1_mouse_cb),
    handler_area(throttle(1), cursor::hand, mouse_flag::left_held, throttle2_mouse_cb),
    handler_area(throttle(2), cursor::hand, mouse_flag::left_held, throttle3_mouse_cb),
    kCloseMouseGroup,
    mouse_group(kFlaps, help::flaps), // the flap slot
    click_area(band(kFlaps, 0, 60), cursor::up_arrow, event::flaps_up),
    click_area(band(kFlaps, 82, 60), cursor::down_arrow, event::flaps_down),
    kCloseMouseGroup,
    mouse_group(kParkingBrake, help::parking_brake), // the parking-brake handle
    handler_area(band(kParkingBrake, 0, kParkingBrake.height), cursor::hand, mouse_flag::left_click,
                 parking_brake_mouse_cb),
    kCloseMouseGroup,
    mouse_group(kSpoiler, help::spoiler), // the spoiler slot
    click_area(band(kSpoiler, 12, 34), cursor::up_arrow, event::spoiler_retract),
    click_area(band(kSpoiler, 80, 26), cursor::hand, event::spoiler_arm),
    click_area(band(kSpoiler, 132, 34), cursor::down_arrow, event::spoiler_extend),
    kCloseMouseGroup,
    mouse_group(kGearLever, help::gear_lever), // the gear lever
    click_area(band(kGearLever, 0, kGearLever.height), cursor::hand, event::gear_toggle),
    kCloseMouseGroup,
    mouse_group(kGearLights, help::gear_lights), // the gear lights: help only
    kCloseMouseGroup,
    kCloseMouseGroup,
    kEndOfMouseList,
};
static_assert(sizeof quadrant_mouse_list / sizeof quadrant_mouse_list[0] == 25);

} // namespace

} // namespace quadrant

// The handlers read the background's size from the image record that
// list_install sets, which the framework hands over with the list.
constinit const GaugeSteps panel::gauge_steps = {
    .after_install = install_mouse_list<quadrant::quadrant_mouse_list>,
    .before_kill = withdraw_mouse_list<quadrant::quadrant_mouse_list>,
};
