/*
 * Supplies a fixed table of variable tokens, each with a starting value and a few words on what
 * that value means. Values that need a unit conversion are products of the constants above the
 * table, worked out at compile time, so there is no set-up at run time and nothing to keep in
 * step. The accessor lends a read-only view of the table.
 */
#include "start_values.h"

#include "host_numbers.h"

namespace gauge_tool {

namespace {

using namespace panel;

// Feeds two rows, the setting and the reference pressure. Both must come from this one constant,
// or the two disagree and the mismatch light comes on.
constexpr double kStandardMillibars = 1013.2; // 29.92 inches of mercury
// The setting therefore starts at 1013.2 * 16 = 16211.2.
constexpr double kSixteenths = 16.0;          // the setting's unit, a sixteenth of a millibar
constexpr double kIdleRatio = 1.0;
// A ratio is stored multiplied by this: 1.00 becomes 10156.25.
constexpr double kRatioScale = 10156.25;
constexpr double kNormalOilPressure = 16000.0; // the lamps light below 11000

// clang-format off
constexpr StartValue kStartValues[] = {
    {token::barometric_setting,    kStandardMillibars * kSixteenths, "standard pressure, 29.92 in"},
    {token::reference_pressure,    kStandardMillibars,               "the same: the mismatch light dark"},
    {token::pressure_units,        0.0,                              "inches of mercury"},
    {token::engine_pressure_ratio, kIdleRatio * kRatioScale,         "EPR 1.00, engines at idle"},
    {token::throttle_1,            0.0,                              "idle"},
    {token::throttle_2,            0.0,                              "idle"},
    {token::throttle_3,            0.0,                              "idle"},
    {token::oil_pressure_1,        kNormalOilPressure,               "normal, lamp dark"},
    {token::oil_pressure_2,        kNormalOilPressure,               "normal, lamp dark"},
    {token::oil_pressure_3,        kNormalOilPressure,               "normal, lamp dark"},
    {token::gear_lever,            position::down,                   "down"},
    {token::gear_position_centre,  position::down,                   "down and locked"},
    {token::gear_position_left,    position::down,                   "down and locked"},
    {token::gear_position_right,   position::down,                   "down and locked"},
    {token::parking_brake,         position::down,                   "set"},
    {token::flaps_handle,          position::up,                     "UP"},
    {token::spoiler_handle,        position::up,                     "RET"},
};
// clang-format on

} // namespace

std::span<const StartValue> start_values() {
    // The array has static storage, so the span stays valid for the whole run, and its length
    // follows the rows.
    return kStartValues;
}

} // namespace gauge_tool
