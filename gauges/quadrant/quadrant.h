// The "kestrum" throttle quadrant: records shared between its element tree
// and its mouse areas.
#pragma once

#include "gauge.h"
#include "geometry.h"

namespace quadrant {

extern panel::StaticImageElement quadrant_background;
// Its variable (token 323) is read again by the parking-brake handler.
extern panel::IconElement parking_brake_icon;

} // namespace quadrant
