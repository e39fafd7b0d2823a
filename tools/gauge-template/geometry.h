// Where the gauge's parts lie in its pictures (art/*.png), in pixels from
// the top left corner of the background: the records place the needle and
// the lamp by these, so a change to the art that moves a part changes its
// number here too.
#pragma once

#include "records.h"

namespace gauge {

// The bitmaps' ids, as CMakeLists.txt gives them to the pictures; the
// background is panel::kBackgroundBitmapId (4096) in every gauge.
constexpr std::int32_t kNeedleBitmap = 0x2000; // art/needle.png
constexpr std::int32_t kLampBitmap = 0x3000;   // art/lamp.png

// The needle turns about the dial's pivot. Its picture points to the right:
// the pivot is where the needle's pivot lies in it, the tip its far end.
constexpr panel::Point kPivot = {100, 100};
constexpr panel::Point kNeedlePivot = {10, 5};
constexpr panel::Point kNeedleTip = {83, 5};

// The needle points at the dial point of its value; between two rows the
// host turns it in proportion.
// clang-format off
constexpr panel::NeedlePoint kDialTable[] = {
    {.dial_point = { 49, 151}, .value = 0},
    {.dial_point = { 32, 122}, .value = 10},
    {.dial_point = { 29,  89}, .value = 20},
    {.dial_point = { 42,  58}, .value = 30},
    {.dial_point = { 67,  36}, .value = 40},
    {.dial_point = {100,  28}, .value = 50},
    {.dial_point = {133,  36}, .value = 60},
    {.dial_point = {158,  58}, .value = 70},
    {.dial_point = {171,  89}, .value = 80},
    {.dial_point = {168, 122}, .value = 90},
    {.dial_point = {151, 151}, .value = 100},
};
// clang-format on

// The lit lamp's picture covers the unlit lamp the background shows here.
constexpr panel::Point kLampPosition = {88, 150};

} // namespace gauge
