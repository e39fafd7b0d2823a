/*
 * Turns a callback's value into an angle by interpolating between the rows of a needle's table,
 * and draws the needle's bitmap turned to that angle about its pivot. `update` stores the value;
 * `draw` and `describe_state` then get the angle from `needle_direction` and a remark from
 * `beyond_table`. `dial` goes the other way and looks for the variable's values that reach the
 * table's ends. The table lies in the module's memory and is not part of the copied record, so the
 * functions that read its rows first check that it lies inside the module.
 */
#include "needle.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "element_host.h"
#include "element_tree.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"
#include "painter.h"
#include "probe_range.h"
#include "record_check.h"
#include "report.h"
#include "turned_picture.h"

namespace host {

namespace {

// The angle in radians, 0 pointing right. With y growing downward, as on a picture, positive
// angles turn clockwise: from (0, 0) to (0, 10), straight down, gives pi/2. Converting to double
// before subtracting keeps the difference from being formed in integers.
double direction_to(panel::Point from, panel::Point to) {
    return std::atan2(static_cast<double>(to.y) - from.y, static_cast<double>(to.x) - from.x);
}

// The longest needle table the host reads.
constexpr std::uint32_t kMaxNeedleRows = 4096;

// Throws ModuleFault unless the needle's table, of at most kMaxNeedleRows
// rows, lies inside the module.
void check_needle_table(const GaugeModule& module, const panel::NeedleElement& needle) {
    // The row count is limited first, which keeps the product in the range check below small.
    if (needle.row_count > kMaxNeedleRows)
        throw ModuleFault("the " + describe_element(needle.header) + " has " +
                          std::to_string(needle.row_count) + " table rows, more than " +
                          std::to_string(kMaxNeedleRows));
    // A table without rows passes whatever its pointer holds, so callers must not read a row
    // before testing `row_count`.
    if (needle.row_count > 0 &&
        !module.contains(needle.table, needle.row_count * sizeof(panel::NeedlePoint)))
        throw ModuleFault("the needle table of the " + describe_element(needle.header) + " at " +
                          hex(needle.table) + " lies outside the module");
}

void check(const GaugeModule& module, const panel::ElementHeader& element) {
    check_needle_table(module, element_as<panel::NeedleElement>(element));
}

// Repeats the check at each use and may therefore throw ModuleFault from a drawing or reporting
// step. With no rows, the pointer returned is unchecked.
const panel::NeedlePoint* needle_table(const GaugeModule& module,
                                       const panel::NeedleElement& needle) {
    check_needle_table(module, needle);
    return needle.table;
}

// The variable is taken from the module's record and not from the copy, so the host refreshes the
// one the callback is handed.
void update(ElementHost& host, const TreeNode& node, ElementState& state) {
    state.value = host.callback_value(node.checked(), node.record.needle.callback,
                                      element_as<panel::NeedleElement>(node.element).var);
}

// The variable's values that take the needle from the table's first row to
// its last: the table's ends, or through the callback, found by probing it.
// The fields are the walk's copy; the probe runs on the module's variable.
ValueRange dial(ElementHost& host, const TreeNode& node) {
    const panel::NeedleElement& needle = node.record.needle;
    // Returns no bounds instead of throwing, so an element without a usable table simply has no
    // known range.
    if (needle.row_count == 0 ||
        !host.module().contains(needle.table, needle.row_count * sizeof *needle.table))
        return {};
    const double first = needle.table[0].value;
    const double last = needle.table[needle.row_count - 1].value;
    // Without a callback the variable's value is looked up in the table directly, so the table's
    // ends are the bounds. They are sorted because a table may run downward: rows from 100 to 0
    // give 0 to 100.
    if (!needle.callback)
        return {std::pair{std::min(first, last), std::max(first, last)}, "needle table"};
    try {
        // Inside the try block, so a ModuleFault from this check also ends up as text in `source`
        // and does not reach the caller.
        host.check_callback(reinterpret_cast<const void*>(needle.callback), needle.header);
        panel::ModuleVar& var = element_as<panel::NeedleElement>(node.element).var;
        // With a callback, the table's values are compared with what the callback returns, so its
        // ends are results to look for and not values of the variable itself.
        const auto range = probe_range(
            [&](double value) {
                return host.probe_callback(needle.header, needle.callback, var, value);
            },
            first, last);
        if (range)
            return {*range, "needle table, through the callback"};
        return {};
    } catch (const ModuleFault& fault) {
        // A callback that faults on some values still gets a range.
        return {std::nullopt, std::string("probing faulted: ") + fault.what()};
    }
}

ElementBindings bindings(panel::ElementHeader& element) {
    auto& needle = element_as<panel::NeedleElement>(element);
    return {
        .items =
            {{{.vars = &needle.var, .var_count = 1, .callback = needle.callback, .range = dial}}},
        .count = 1};
}

// A table row's fields that the module sets; the rest are the host's.
constexpr RecordField kRowFields[] = {
    GAUGE_RECORD_FIELD(panel::NeedlePoint, dial_point),
    GAUGE_RECORD_FIELD(panel::NeedlePoint, value),
};

// The turn is the angle wanted less the angle at which the needle already points in its bitmap.
// For a needle drawn pointing up (-pi/2) that should point right (0), the turn is pi/2, a quarter
// turn clockwise.
void draw(Painter& painter, const TreeNode& node, const ElementState& state) {
    const panel::ElementHeader& element = node.checked();
    const auto& needle = node.record.needle;
    const double value = state.value;
    Picture& canvas = painter.canvas();
    const KeptBitmap* kept = painter.kept_bitmap(element, element.bitmap_id);
    if (!kept)
        return;
    // Null only for a table without rows; the turn is then 0 and the drawing goes on.
    const std::optional<double> direction = needle_direction(painter.module(), needle, value);
    if (!direction)
        painter.note(element, "has no table rows; it is drawn unturned");
    if (const auto note = beyond_table(painter.module(), needle, value))
        painter.note(element, *note);
    const panel::Point pivot = needle.header.offset;
    // A tip on the pivot gives no direction, so the bitmap is taken to point right.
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
    // An infinite value in the table can make the angle NaN: between rows at minus infinity and 0,
    // a value of -5 interpolates as infinity over infinity. Nothing is drawn then.
    if (!std::isfinite(c) || !std::isfinite(s))
        return;
    GdiFlush(); // what GDI drew on the canvas lands before the needle
    draw_turned(canvas, kept->picture, kept->opaque, {pivot, centre_x, centre_y, c, s});
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
              Report& bitmaps) {
    const auto& needle = element_as<panel::NeedleElement>(element);
    bitmaps.push_back(bitmap_entry(module, element.bitmap_id));
    value["tokens"] = variable_tokens({&needle.var});
    value["tip"] = pair_of(needle.tip.x, needle.tip.y);
    value["needle_setting"] = needle.needle_setting;
    // Throws ModuleFault if the table is too long or lies outside the module, before any row is
    // read.
    const panel::NeedlePoint* rows = needle_table(module, needle);
    // Made an array at once, so a table without rows is reported as an empty array and not as
    // null.
    Report table = Report::array();
    for (std::uint32_t i = 0; i < needle.row_count; ++i) {
        Report row = Report::object();
        row["value"] = rows[i].value;
        row["dial_point"] = pair_of(rows[i].dial_point.x, rows[i].dial_point.y);
        row["host_bytes_set"] = needle_row_host_bytes(rows[i]);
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
    // The angle is not brought back into -180 to 180: halfway through a turn of 40 degrees that
    // starts at 170, it reads 190. It is null when the table has no rows.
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
    // NaN needs its own test because `beyond_table` returns null for it, which would read as
    // within bounds.
    if (std::isnan(state.value))
        return std::string("the callback gave NaN, which no dial shows");
    if (auto beyond = beyond_table(module, needle, state.value))
        return "the callback gave a value the needle " + *beyond;
    return std::nullopt;
}

// Lists just the rows that have such bytes. A table outside the module gives an empty list here,
// whereas `needle_table` would throw.
std::vector<HostBytesSet> rows_host_bytes(const GaugeModule& module,
                                          const panel::ElementHeader& element) {
    const auto& needle = element_as<panel::NeedleElement>(element);
    std::vector<HostBytesSet> parts;
    if (needle.row_count == 0 ||
        !module.contains(needle.table, needle.row_count * sizeof *needle.table))
        return parts;
    for (std::uint32_t row = 0; row < needle.row_count; ++row)
        if (auto offsets = needle_row_host_bytes(needle.table[row]); !offsets.empty())
            parts.push_back({"needle table row " + std::to_string(row), std::move(offsets)});
    return parts;
}

// `table` covers the pointer alone; the bytes of the rows it points to are looked at by
// `rows_host_bytes`.
constexpr RecordField kFields[] = {
    GAUGE_RECORD_FIELD(panel::NeedleElement, var.token),
    GAUGE_RECORD_FIELD(panel::NeedleElement, callback),
    GAUGE_RECORD_FIELD(panel::NeedleElement, tip),
    GAUGE_RECORD_FIELD(panel::NeedleElement, table),
    GAUGE_RECORD_FIELD(panel::NeedleElement, row_count),
    GAUGE_RECORD_FIELD(panel::NeedleElement, needle_setting),
};

} // namespace

// Looks at the full size of the row, so nonzero bytes between or after the two module fields are
// found as well.
std::vector<std::size_t> needle_row_host_bytes(const panel::NeedlePoint& row) {
    return host_bytes_set(reinterpret_cast<const unsigned char*>(&row), sizeof row, kRowFields);
}

// Returns null while the value lies within the table, ends included. The text starts with a verb
// so that callers can put their own subject, such as "the needle", before it.
std::optional<std::string> beyond_table(const GaugeModule& module,
                                        const panel::NeedleElement& needle, double value) {
    if (needle.row_count == 0 || std::isnan(value))
        return std::nullopt;
    const panel::NeedlePoint* rows = needle_table(module, needle);
    double low = rows[0].value;
    double high = rows[0].value;
    // All rows are searched, since the table may run up or down and its extremes need not be at
    // its ends.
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

namespace {

// Names the same two fields as `kRowFields`, in the form that ElementTable takes; a change to one
// list belongs in the other too.
constexpr ByteRange kRowModuleBytes[] = {
    {offsetof(panel::NeedlePoint, dial_point), sizeof(panel::Point)},
    {offsetof(panel::NeedlePoint, value), sizeof(double)},
};

// Passes on the module's own pointer and count without checking them, so `check` must have
// accepted the record before the rows are read.
std::optional<ElementTable> table(const panel::ElementHeader& element) {
    const auto& needle = element_as<panel::NeedleElement>(element);
    return ElementTable{.name = "needle table",
                        .rows = needle.table,
                        .row_size = sizeof(panel::NeedlePoint),
                        .row_count = needle.row_count,
                        .module_bytes = kRowModuleBytes};
}

// Such a needle still draws, but unturned, because `needle_direction` has no row to take an angle
// from.
std::vector<std::string> contract_problems(const panel::ElementHeader& element) {
    if (element_as<panel::NeedleElement>(element).row_count == 0)
        return {"its needle table has no row, so no value points it anywhere"};
    return {};
}

} // namespace

// `blit` describes the bitmap as it lies before turning; the turn is applied in `draw` alone.
// `install` is left null.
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
    .table = table,
    .contract_problems = contract_problems,
    .bitmap_ids = own_bitmap_id,
    .fields = kFields,
    .parts_host_bytes = rows_host_bytes,
};

// Finds the first pair of neighbouring rows whose values enclose the given one and interpolates
// between their angles, each measured from the needle's position to the row's dial point. A value
// outside the table gets the angle of an end row. The result is null only when there are no rows.
std::optional<double> needle_direction(const GaugeModule& module,
                                       const panel::NeedleElement& needle, double value) {
    const std::uint32_t rows = needle.row_count;
    if (rows == 0)
        return std::nullopt;
    const panel::NeedlePoint* table = needle_table(module, needle);
    auto row_direction = [&](std::uint32_t row) {
        return direction_to(needle.header.position, table[row].dial_point);
    };
    // NaN would fail the comparisons below, so it is sent to the first row here; a single row
    // gives its angle for any value.
    if (std::isnan(value) || rows == 1)
        return row_direction(0);
    for (std::uint32_t i = 0; i + 1 < rows; ++i) {
        const double a = table[i].value;
        const double b = table[i + 1].value;
        // Taking the smaller and larger of the pair lets rising and falling tables share one test.
        if (!(value >= std::min(a, b) && value <= std::max(a, b)))
            continue;
        // Both rows then equal the value, and the interpolation below would divide 0 by 0.
        if (a == b)
            return row_direction(i);
        const double from = row_direction(i);
        // The remainder lies between -pi and pi, so the needle takes the shorter way round. From
        // 170 to -170 degrees the plain difference is -340, which becomes 20, and a value halfway
        // gives 180. Neighbouring rows more than half a turn apart are therefore joined the other
        // way round; a wide sweep needs rows in between.
        const double turn = std::remainder(row_direction(i + 1) - from, 2 * std::numbers::pi);
        return from + (value - a) / (b - a) * turn;
    }
    // Outside the table: the end row on the value's side.
    const std::uint32_t last = rows - 1;
    // In a rising table a value above the rows takes the last row and one below takes the first;
    // in a falling table it is the reverse. With rows 100 to 0, a value of 120 makes both flags
    // true and selects row 0.
    const bool first_is_larger = table[0].value > table[last].value;
    const bool above = value > std::max(table[0].value, table[last].value);
    return row_direction(above == first_is_larger ? 0 : last);
}

} // namespace host
