// Where the throttle quadrant's parts lie, for its records (element tree and
// mouse areas) and its art alike: the art draws the slots and labels where
// the host slides the levers, and the mouse areas cover what the host draws.
#pragma once

#include "records.h"

namespace quadrant {

// Bitmap resource ids; icon state k shows id + 3 k.
constexpr std::int32_t kThrottleKnobBitmap = 0x2000;
constexpr std::int32_t kFlapHandleBitmap = 0x3000;
constexpr std::int32_t kSpoilerHandleBitmap = 0x4000;
constexpr std::int32_t kParkingBrakeBitmap = 0x5000;
constexpr std::int32_t kGearLeverBitmap = 0x6000;
constexpr std::int32_t kGearLightBitmap = 0x7000;

// Bitmap sizes, width and height.
constexpr panel::Point kFaceSize = {320, 329};
constexpr panel::Point kThrottleKnobSize = {40, 36};
constexpr panel::Point kFlapHandleSize = {44, 26};
constexpr panel::Point kSpoilerHandleSize = {54, 61};
constexpr panel::Point kParkingBrakeSize = {91, 65};
constexpr panel::Point kGearLeverSize = {52, 75};
constexpr panel::Point kGearLightSize = {28, 24};

// Where the host draws each on the face; a lever where its variable is 0.
constexpr panel::Point kThrottlePositions[] = {{89, 218}, {135, 218}, {181, 218}};
constexpr panel::Point kFlapHandlePosition = {250, 170};
constexpr panel::Point kSpoilerHandlePosition = {1, 14};
constexpr panel::Point kParkingBrakePosition = {0, 262};
constexpr panel::Point kGearLeverPosition = {248, 70};
constexpr panel::Point kGearLightCenterPosition = {266, 4};
constexpr panel::Point kGearLightLeftPosition = {248, 30};
constexpr panel::Point kGearLightRightPosition = {284, 30};

// Pixels of travel per unit of the variable: whole pixels at 16384.
constexpr double kThrottleScale = -170.0 / 16384;
constexpr double kFlapsScale = 116.0 / 16384;
constexpr double kSpoilerScale = 105.0 / 16384;

// Throttle settings from full power down to full reverse.
constexpr std::int32_t kThrottleFull = 16384;
constexpr std::int32_t kThrottleFullReverse = -4096;

} // namespace quadrant
