// The simulator's numbers that the gauges use, named once for the modules,
// the host tool and the tests: variable tokens, event ids, cursor ids, help
// ids, mouse flags, and the image and text flags the elements carry. What a
// number makes the simulator do is the simulator's; the names say what the
// gauges use it for.
#pragma once

#include <cstdint>

namespace panel {

namespace token {
constexpr std::uint32_t reference_pressure = 75;     // millibars
constexpr std::uint32_t throttle_1 = 128;            // 0 idle, 16384 full, down to -4096 in reverse
constexpr std::uint32_t engine_pressure_ratio = 142; // the ratio x 10156.25
constexpr std::uint32_t oil_pressure_1 = 148;
constexpr std::uint32_t throttle_2 = 163;
constexpr std::uint32_t oil_pressure_2 = 183;
constexpr std::uint32_t throttle_3 = 198;
constexpr std::uint32_t oil_pressure_3 = 218;
constexpr std::uint32_t parking_brake = 323;
constexpr std::uint32_t spoiler_handle = 325;
constexpr std::uint32_t flaps_handle = 329;
constexpr std::uint32_t gear_lever = 331;
constexpr std::uint32_t gear_position_centre = 332;
constexpr std::uint32_t gear_position_left = 333;
constexpr std::uint32_t gear_position_right = 334;
constexpr std::uint32_t pressure_units = 335;     // 0 inches of mercury, else millibars
constexpr std::uint32_t barometric_setting = 348; // sixteenths of a millibar
} // namespace token

// Positions the quadrant's controls take, in their variables' values: the
// handles' ends and the flap detents UP, 8, 20 and DN at thirds of the
// handle's travel; the gauge draws the spoiler's 4800 beside ARM.
namespace position {
constexpr double up = 0.0;       // gear and lever up, brake released, flaps UP, spoiler RET
constexpr double down = 16383.0; // gear and lever down, brake set, flaps DN, spoiler EXT
constexpr double flaps_8 = 5461.0;
constexpr double flaps_20 = 10922.0;
constexpr double spoiler_armed = 4800.0;
constexpr double throttle_full = 16384.0;
constexpr double throttle_reverse = -4096.0;
} // namespace position

namespace event {
constexpr std::uint32_t gear_toggle = 65570;           // 0x10022
constexpr std::uint32_t parking_brake_release = 65588; // 0x10034
constexpr std::uint32_t parking_brake_set = 65752;     // 0x100d8
constexpr std::uint32_t flaps_down = 65758;            // 0x100de
constexpr std::uint32_t flaps_up = 65759;              // 0x100df
constexpr std::uint32_t throttle_1_set = 65820;        // 0x1011c
constexpr std::uint32_t throttle_2_set = 65821;        // 0x1011d
constexpr std::uint32_t throttle_3_set = 65822;        // 0x1011e
constexpr std::uint32_t spoiler_extend = 66064;        // 0x10210
constexpr std::uint32_t spoiler_retract = 66065;       // 0x10211
constexpr std::uint32_t spoiler_arm = 66066;           // 0x10212
} // namespace event

namespace cursor {
constexpr std::int32_t none = -1; // rows without an action of their own
constexpr std::int32_t down_arrow = 1;
constexpr std::int32_t up_arrow = 2;
constexpr std::int32_t hand = 5;
} // namespace cursor

// The help the quadrant's controls offer.
namespace help {
constexpr std::uint32_t gear_lever = 43824;    // 0xAB30
constexpr std::uint32_t gear_lights = 43825;   // 0xAB31
constexpr std::uint32_t parking_brake = 43857; // 0xAB51
constexpr std::uint32_t spoiler = 43874;       // 0xAB62
constexpr std::uint32_t throttles = 43886;     // 0xAB6E
constexpr std::uint32_t flaps = 43901;         // 0xAB7D
} // namespace help

namespace mouse_flag {
constexpr std::uint32_t left_held = 0x00800000; // the handler follows the pointer while held
constexpr std::uint32_t left_click = 0x20000000;
} // namespace mouse_flag

// Image flags as the elements carry them; what each bit does is the host's.
namespace image_flags {
constexpr std::uint32_t backdrop = 0x1;     // backgrounds, the unlit oil lamps
constexpr std::uint32_t baro_light = 0x4;   // the barometric window's mismatch light
constexpr std::uint32_t lit_lamp = 0x5;     // the EPR dial, the lit oil lamps
constexpr std::uint32_t baro_setting = 0x6; // the barometric window's setting text
constexpr std::uint32_t overlay = 0x7;      // the EPR needle and readout, the gear lights
constexpr std::uint32_t lever = 0x4003;     // the quadrant's levers, handles and brake
} // namespace image_flags

// Windows text-drawing flags.
namespace text_flags {
constexpr std::uint32_t centred_line = 0x01 | 0x04 | 0x20; // DT_CENTER | DT_VCENTER | DT_SINGLELINE
} // namespace text_flags

} // namespace panel
