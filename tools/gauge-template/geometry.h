// What the brake lamp's records and its art both use: bitmap ids, sizes and
// where the host places the lamp.
#pragma once

#include "records.h"

namespace brake_lamp {

constexpr std::int32_t kLampBitmap = 0x2000;

constexpr panel::Point kPanelSize = {100, 80};
constexpr panel::Point kLampSize = {40, 40};
constexpr panel::Point kLampPosition = {30, 8};

} // namespace brake_lamp
