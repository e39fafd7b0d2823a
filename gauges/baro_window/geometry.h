// Where the barometric setting window's parts lie, for its records and its
// art alike: the setting and the light must show in the panel's window.
#pragma once

#include "records.h"

namespace baro_window {

constexpr std::int32_t kLightBitmap = 0x2000; // state 1 shows 0x2003, the red lamp

// Bitmap sizes, width and height; the light is square.
constexpr panel::Point kPanelSize = {210, 126};
constexpr int kLightSize = 38;

constexpr panel::Box kSettingBox = {25, 25, 125, 60};
constexpr panel::Point kLightPosition = {150, 35};

} // namespace baro_window
