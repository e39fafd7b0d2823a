// Sliders: a bitmap shifted along each axis by the axis's value times its
// scale. The x axis is laid out like the y axis.
#pragma once

#include <optional>
#include <string>

#include "element_kinds.h"

namespace host {

extern const ElementKind slider_kind;

// Pixels a slider moves for value x scale: truncated toward zero, 0 for NaN,
// clamped to the picture's extent.
int slider_shift(double value, double scale);

// Why the y value leaves the slider's picture partly or wholly off the
// background, up or down; null while it stays on.
std::optional<std::string> off_vertical_travel(const GaugeModule& module,
                                               const panel::SliderElement& slider, double value);

} // namespace host
