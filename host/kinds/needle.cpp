#include "needle.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "element_tree.h"
#include "errors.h"
#include "gauge_host.h"
#include "gauge_module.h"
#include "painter.h"
#include "record_check.h"
#include "report.h"

namespace host {

namespace {

double direction_to(panel::Point from, panel::Point to) {
    return std::atan2(static_cast<double>(to.y) - from.y, static_cast<double>(to.x) - from.x);
}

void check(const GaugeModule& module, const panel::ElementHeader& element) {
    check_needle_table(module, element_as<panel::NeedleElement>(element));
}

const panel::NeedlePoint* needle_table(const GaugeModule& module,
                                       const panel::NeedleElement& needle) {
    check_needle_table(module, needle);
    return needle.table;
}

struct Box {
    int left, top, right, bottom;
};

// The canvas pixels the turned needle can reach: the needle's corners
// turned onto the canvas, a pixel wider on each side for rounding, within
// the canvas.
Box turned_bounds(const Picture& needle, panel::Point pivot, double centre_x, double centre_y,
                  double c, double s, const Picture& canvas) {
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const double corner_u : {0.0, double(needle.width())})
        for (const double corner_v : {0.0, double(needle.height())}) {
            // The inverse of the mapping draw() applies to each pixel.
            const double du = corner_u - (pivot.x + 0.5);
            const double dv = corner_v - (pivot.y + 0.5);
            const double x = centre_x + c * du - s * dv;
            const double y = centre_y + s * du + c * dv;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    // Clamped as doubles: a module's position may lie anywhere in 32 bits.
    auto within = [](double edge, int limit) {
        return static_cast<int>(std::clamp(edge, 0.0, double(limit)));
    };
    return {within(std::floor(left) - 2, canvas.width()),
            within(std::floor(top) - 2, canvas.height()),
            within(std::ceil(right) + 2, canvas.width()),
            within(std::ceil(bottom) + 2, canvas.height())};
}

struct Span {
    int left, right;
};

// The pixels of a row, within the box, whose needle pixel can lie inside
// the needle: where both coordinates of the mapping, each linear along the
// row, fall within the needle, a pixel wider on each side for rounding.
Span row_span(double dy, panel::Point pivot, double centre_x, double c, double s,
              const Picture& needle, const Box& box) {
    double left = box.left;
    double right = box.right;
    // a + slope * dx must lie in [0, limit).
    auto narrow = [&](double a, double slope, double limit) {
        if (std::abs(slope) < 1e-9) {
            if (a < -1 || a > limit + 1)
                right = left;
            return;
        }
        double from = -a / slope;
        double to = (limit - a) / slope;
        if (from > to)
            std::swap(from, to);
        left = std::max(left, std::floor(from + centre_x - 0.5) - 1);
        right = std::min(right, std::ceil(to + centre_x - 0.5) + 2);
    };
    narrow(pivot.x + 0.5 + s * dy, c, needle.width());
    narrow(pivot.y + 0.5 + c * dy, -s, needle.height());
    if (right <= left)
        return {box.left, box.left};
    return {static_cast<int>(left), static_cast<int>(right)};
}

// Where a canvas pixel comes from in the needle, as the drawing defines it:
// the pixel's centre turned back about the pivot, in SSE2 doubles as the
// modules compute, so that every step rounds to a double whatever the
// compiler keeps in registers.
struct Turn {
    panel::Point pivot;
    double centre_x, centre_y, c, s;

    __attribute__((target("sse2,fpmath=sse"))) double u(int x, int y) const {
        const double dx = x + 0.5 - centre_x;
        const double dy = y + 0.5 - centre_y;
        return pivot.x + 0.5 + c * dx + s * dy;
    }
    __attribute__((target("sse2,fpmath=sse"))) double v(int x, int y) const {
        const double dx = x + 0.5 - centre_x;
        const double dy = y + 0.5 - centre_y;
        return pivot.y + 0.5 - s * dx + c * dy;
    }
};

// The needle pixel at (u, v), or null where (u, v) lies outside the needle.
// floor(u) lies in [0, width) exactly when u does, and then is u truncated.
__attribute__((target("sse2,fpmath=sse"))) const std::uint32_t* source_pixel(const Picture& needle,
                                                                             double u, double v) {
    if (!(u >= 0 && v >= 0 && u < needle.width() && v < needle.height()))
        return nullptr;
    return needle.pixels() + static_cast<std::size_t>(static_cast<int>(v)) * needle.width() +
           static_cast<std::size_t>(static_cast<int>(u));
}

// Needle coordinates in fixed point, 32 bits of fraction: along a row each
// coordinate moves by a constant step, so a pixel costs two integer additions
// instead of the doubles' products. The sums drift from the doubles by less
// than 2^-18 over any row the host draws (at most kMaxPictureSide steps of
// at most 2^-33 each); a coordinate closer than kNearWhole to a whole number,
// where that drift could change the pixel chosen, is worked out in doubles.
using Fixed = std::int64_t;
constexpr double kFixedOne = 4294967296.0;
constexpr std::uint32_t kNearWhole = 1u << 16; // 2^-16, in the fraction's units
constexpr double kFixedLimit = 1 << 30;        // coordinates the fixed point holds

Fixed to_fixed(double value) {
    return static_cast<Fixed>(std::floor(value * kFixedOne + 0.5));
}

bool near_whole(Fixed value) {
    return static_cast<std::uint32_t>(static_cast<std::uint32_t>(value) + kNearWhole) <
           2 * kNearWhole;
}

int whole_part(Fixed value) {
    return static_cast<int>(value >> 32);
}

void put(std::uint32_t* target, const std::uint32_t* source) {
    if (source && (*source & 0x00FFFFFF)) // pure black is transparent
        *target = *source;
}

// Draws the needle turned onto the canvas within the box: each canvas pixel
// takes the needle pixel it comes from, black left out.
__attribute__((target("sse2,fpmath=sse"))) void turn_onto(Picture& canvas, const Picture& needle,
                                                          const Box& box, const Turn& turn) {
    std::uint32_t* target = canvas.pixels();
    const Fixed step_u = to_fixed(turn.c);
    const Fixed step_v = -to_fixed(turn.s);
    for (int y = box.top; y < box.bottom; ++y) {
        std::uint32_t* row = target + static_cast<std::size_t>(y) * canvas.width();
        const Span span = row_span(y + 0.5 - turn.centre_y, turn.pivot, turn.centre_x, turn.c,
                                   turn.s, needle, box);
        if (span.right <= span.left)
            continue;
        const double first_u = turn.u(span.left, y);
        const double first_v = turn.v(span.left, y);
        if (!(std::abs(first_u) < kFixedLimit && std::abs(first_v) < kFixedLimit)) {
            for (int x = span.left; x < span.right; ++x)
                put(row + x, source_pixel(needle, turn.u(x, y), turn.v(x, y)));
            continue;
        }
        Fixed u = to_fixed(first_u);
        Fixed v = to_fixed(first_v);
        for (int x = span.left; x < span.right; ++x, u += step_u, v += step_v) {
            if (near_whole(u) || near_whole(v)) {
                put(row + x, source_pixel(needle, turn.u(x, y), turn.v(x, y)));
                continue;
            }
            const int column = whole_part(u);
            const int line = whole_part(v);
            if (column >= 0 && line >= 0 && column < needle.width() && line < needle.height())
                put(row + x, needle.pixels() + static_cast<std::size_t>(line) * needle.width() +
                                 static_cast<std::size_t>(column));
        }
    }
}

void update(GaugeHost& host, const TreeNode& node, ElementState& state) {
    state.value = host.callback_value(node.checked(), node.record.needle.callback,
                                      element_as<panel::NeedleElement>(node.element).var);
}

ElementBindings bindings(panel::ElementHeader& element) {
    auto& needle = element_as<panel::NeedleElement>(element);
    return {.items = {{{.vars = &needle.var,
                        .var_count = 1,
                        .callback = needle.callback,
                        .travel = ValueTravel::dial}}},
            .count = 1};
}

void draw(Painter& painter, const TreeNode& node, const ElementState& state) {
    const panel::ElementHeader& element = node.checked();
    const auto& needle = node.record.needle;
    const double value = state.value;
    Picture& canvas = painter.canvas();
    const Picture* picture = painter.bitmap(element, element.bitmap_id);
    if (!picture)
        return;
    const std::optional<double> direction = needle_direction(painter.module(), needle, value);
    if (!direction)
        painter.note(element, "has no table rows; it is drawn unturned");
    if (const auto note = beyond_table(painter.module(), needle, value))
        painter.note(element, *note);
    const panel::Point pivot = needle.header.offset;
    const double own_direction = (needle.tip.x == pivot.x && needle.tip.y == pivot.y)
                                     ? 0.0
                                     : direction_to(pivot, needle.tip);
    const double turn = direction ? *direction - own_direction : 0.0;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    // Wine's PlgBlt turns bitmaps only by right angles, so the needle is
    // turned here: each picture pixel takes the needle pixel it comes
    // from (nearest neighbour); the centre of the pivot pixel lies on the
    // centre of the position pixel.
    const double centre_x = needle.header.position.x + 0.5;
    const double centre_y = needle.header.position.y + 0.5;
    if (!std::isfinite(c) || !std::isfinite(s))
        return;
    const Box box = turned_bounds(*picture, pivot, centre_x, centre_y, c, s, canvas);
    if (box.right <= box.left || box.bottom <= box.top)
        return;
    GdiFlush(); // what GDI drew on the canvas lands before the needle
    turn_onto(canvas, *picture, box, {pivot, centre_x, centre_y, c, s});
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
              Report& bitmaps) {
    const auto& needle = element_as<panel::NeedleElement>(element);
    bitmaps.push_back(bitmap_entry(module, element.bitmap_id));
    value["tokens"] = variable_tokens({&needle.var});
    value["tip"] = pair_of(needle.tip.x, needle.tip.y);
    value["needle_setting"] = needle.needle_setting;
    const panel::NeedlePoint* rows = needle_table(module, needle);
    Report table = Report::array();
    for (std::uint32_t i = 0; i < needle.row_count; ++i) {
        Report row = Report::object();
        row["value"] = rows[i].value;
        row["dial_point"] = pair_of(rows[i].dial_point.x, rows[i].dial_point.y);
        table.push_back(std::move(row));
    }
    value["needle_table"] = std::move(table);
    value["callback"] = code_address(module, reinterpret_cast<const void*>(needle.callback));
}

void describe_state(const GaugeModule& module, const panel::ElementHeader& element,
                    const ElementState& state, Report& entry) {
    entry["value"] = state.value;
    const auto direction =
        needle_direction(module, element_as<panel::NeedleElement>(element), state.value);
    entry["direction_degrees"] = direction ? Report(*direction * 180 / std::numbers::pi) : Report();
    if (const auto note =
            beyond_table(module, element_as<panel::NeedleElement>(element), state.value))
        entry["note"] = "the needle " + *note;
}

std::optional<std::string> beyond_bounds(const GaugeModule& module,
                                         const panel::ElementHeader& element,
                                         const ElementState& state) {
    const auto& needle = element_as<panel::NeedleElement>(element);
    if (!needle.callback)
        return std::nullopt;
    if (std::isnan(state.value))
        return std::string("the callback gave NaN, which no dial shows");
    if (auto beyond = beyond_table(module, needle, state.value))
        return "the callback gave a value the needle " + *beyond;
    return std::nullopt;
}

} // namespace

std::optional<std::string> beyond_table(const GaugeModule& module,
                                        const panel::NeedleElement& needle, double value) {
    if (needle.row_count == 0 || std::isnan(value))
        return std::nullopt;
    const panel::NeedlePoint* rows = needle_table(module, needle);
    double low = rows[0].value;
    double high = rows[0].value;
    for (std::uint32_t i = 1; i < needle.row_count; ++i) {
        low = std::min(low, rows[i].value);
        high = std::max(high, rows[i].value);
    }
    if (value >= low && value <= high)
        return std::nullopt;
    char text[160];
    std::snprintf(text, sizeof text,
                  "is held at the end of its scale: the value %g lies beyond its table (%g to %g)",
                  value, low, high);
    return std::string(text);
}

const ElementKind needle_kind = {
    .id = panel::kNeedle,
    .name = "needle",
    .record_size = sizeof(panel::NeedleElement),
    .update = update,
    .draw = draw,
    .describe = describe,
    .describe_state = describe_state,
    .check = check,
    .bindings = bindings,
    .blit = own_bitmap,
    .beyond_bounds = beyond_bounds,
};

std::optional<double> needle_direction(const GaugeModule& module,
                                       const panel::NeedleElement& needle, double value) {
    const std::uint32_t rows = needle.row_count;
    if (rows == 0)
        return std::nullopt;
    const panel::NeedlePoint* table = needle_table(module, needle);
    auto row_direction = [&](std::uint32_t row) {
        return direction_to(needle.header.position, table[row].dial_point);
    };
    if (std::isnan(value) || rows == 1)
        return row_direction(0);
    for (std::uint32_t i = 0; i + 1 < rows; ++i) {
        const double a = table[i].value;
        const double b = table[i + 1].value;
        if (!(value >= std::min(a, b) && value <= std::max(a, b)))
            continue;
        if (a == b)
            return row_direction(i);
        const double from = row_direction(i);
        const double turn = std::remainder(row_direction(i + 1) - from, 2 * std::numbers::pi);
        return from + (value - a) / (b - a) * turn;
    }
    // Outside the table: the end row on the value's side.
    const std::uint32_t last = rows - 1;
    const bool first_is_larger = table[0].value > table[last].value;
    const bool above = value > std::max(table[0].value, table[last].value);
    return row_direction(above == first_is_larger ? 0 : last);
}

} // namespace host
