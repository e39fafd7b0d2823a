// The "kestrum" throttle quadrant: records shared between its element tree
// and its mouse areas.
#pragma once

#include "gauge.h"

namespace quadrant {

// Background bitmap 4096 is 320 x 329 pixels.
extern panel::StaticImageElement quadrant_background;
// Its variable (token 323) is read again by the parking-brake handler.
extern panel::IconElement parking_brake_icon;

} // namespace quadrant
