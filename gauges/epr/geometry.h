// Where the EPR gauge's parts lie, for its records and its art alike: the
// art draws the dial and the needle to fit what the host is told.
#pragma once

#include "records.h"

namespace epr {

constexpr std::int32_t kNeedleBitmap = 0x2000;

// Bitmap sizes, width and height.
constexpr panel::Point kDialSize = {334, 371};
constexpr panel::Point kNeedleSize = {137, 18};

// The needle's bitmap points along +x: the host puts its pivot on the
// dial's pivot and turns it there.
constexpr panel::Point kPivot = {168, 181};
constexpr panel::Point kNeedlePivot = {24, 9};
constexpr panel::Point kNeedleTip = {136, 9};

// The host turns the needle towards these dial points, interpolating the
// angle about the pivot between neighbouring rows; the dial's ticks and
// figures follow the same rule.
// clang-format off
constexpr panel::NeedlePoint kDialTable[] = {
    {.dial_point = {299, 185}, .value = 0.8},
    {.dial_point = {281, 251}, .value = 1.0},
    {.dial_point = {232, 298}, .value = 1.2},
    {.dial_point = {168, 315}, .value = 1.4},
    {.dial_point = {103, 298}, .value = 1.6},
    {.dial_point = { 53, 252}, .value = 1.8},
    {.dial_point = { 34, 185}, .value = 2.0},
    {.dial_point = { 51, 119}, .value = 2.2},
    {.dial_point = { 99,  71}, .value = 2.4},
};
// clang-format on

// The host writes the readout's digits into this box, in the colour of the
// dial's figures (a COLORREF, 0x00BBGGRR).
constexpr panel::Box kReadoutBox = {117, 74, 103, 44};
constexpr std::uint32_t kFigureColour = 0x00E7FFFF;

} // namespace epr
