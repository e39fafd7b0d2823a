// Sliders: a bitmap shifted along each axis by the axis's value times its
// scale. The x axis is laid out like the y axis.
#pragma once

#include "element_kinds.h"

namespace host {

extern const ElementKind slider_kind;

// Pixels a slider moves for value x scale: truncated toward zero, 0 for NaN,
// clamped to the picture's extent.
int slider_shift(double value, double scale);

} // namespace host
