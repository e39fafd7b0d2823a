// Where the low oil pressure gauge's lamps lie, for its records and its art
// alike: the art cuts an opening wherever the host places a lamp.
#pragma once

#include "records.h"

namespace low_oil_press {

constexpr std::int32_t kLitLampBitmap = 0x2000;
constexpr std::int32_t kUnlitLampBitmap = 0x3000;

// Bitmap sizes, width and height.
constexpr panel::Point kPanelSize = {289, 114};
constexpr panel::Point kLampSize = {81, 80};

// Engines 1 to 3, left to right.
constexpr panel::Point kLampPositions[] = {{11, 6}, {106, 6}, {201, 6}};

} // namespace low_oil_press
