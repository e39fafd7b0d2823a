// Needles: a bitmap turned about its pivot toward the dial point that the
// needle table gives for the value. Between neighbouring rows the direction
// is interpolated linearly, the short way round; values outside the table
// take the nearer end row; NaN takes the first row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "element_kinds.h"

namespace host {

extern const ElementKind needle_kind;

// The direction, in radians clockwise from +x (y grows downward), from the
// needle's position toward the dial point the value gives. Null for a needle
// without table rows; throws ModuleFault for a table outside the module.
std::optional<double> needle_direction(const GaugeModule& module,
                                       const panel::NeedleElement& needle, double value);

// Why the needle cannot follow the value: it lies beyond the needle table,
// where the needle stops at the table's end instead of going off the
// scale. Null for a value within the table, NaN, or a needle without rows.
std::optional<std::string> beyond_table(const GaugeModule& module,
                                        const panel::NeedleElement& needle, double value);

// The offsets of a table row's bytes that are the host's but not 0.
std::vector<std::size_t> needle_row_host_bytes(const panel::NeedlePoint& row);

} // namespace host
