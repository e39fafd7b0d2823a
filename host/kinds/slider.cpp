/*
 * Moves a bitmap along both axes by value times scale. update leaves the x result in state.x_value
 * and the y result in state.value; drawing, blitting, state reports and the notes on bounds all
 * turn these into pixels with slider_shift, so they agree on where the picture stands. Leaving the
 * background is no fault here: draw adds a note and still draws. travel works the other way, from
 * the background's height back to the y values that fit it.
 */
#include "slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "element_host.h"
#include "element_tree.h"
#include "gauge_module.h"
#include "known_names.h"
#include "painter.h"
#include "report.h"

namespace host {

namespace {

// The x value is worked out like the y value, first.
void update(ElementHost& host, const TreeNode& node, ElementState& state) {
    // The callbacks come from the walk's copy, which check_element vets, while the variables are
    // the live ones in the module's own record.
    const auto& slider = node.record.slider;
    auto& in_module = element_as<panel::SliderElement>(node.element);
    state.value = host.callback_value(node.checked(), slider.x.callback, in_module.x.var);
    state.x_value = state.value;
    // The y value must be stored last: shift, describe_state and beyond_bounds read state.value as
    // the y value, and x_value has already saved the other.
    state.value = host.callback_value(node.checked(), slider.y.callback, in_module.y.var);
}

panel::Point shift(const panel::SliderElement& slider, const ElementState& state) {
    return {slider_shift(state.x_value, slider.x.scale), slider_shift(state.value, slider.y.scale)};
}

// The y values that keep the slider's picture inside the background, as the
// walk checked its fields.
ValueRange travel(ElementHost& host, const TreeNode& node) {
    const panel::SliderElement& slider = node.record.slider;
    const GaugeModule& module = host.module();
    const auto bitmap = module.bitmap_resource(slider.header.bitmap_id);
    const auto background = module.bitmap_resource(module.root()->header.bitmap_id);
    const double scale = slider.y.scale;
    // A scale of 0 never moves the picture and would divide by zero below; with it, a non-finite
    // scale or a missing bitmap, no range is given.
    if (!bitmap || !background || scale == 0.0 || !std::isfinite(scale))
        return {};
    const double top = slider.header.position.y - slider.header.offset.y;
    // The value that brings the picture's top to row 0. With the top at 20, a scale of 2, a
    // background of 200 rows and a picture of 40, up is -20 / 2 = -10 and down is (200 - 40 - 20)
    // / 2 = 70.
    const double up = -top / scale;
    const double down = (background->height - std::abs(bitmap->height) - top) / scale;
    // A negative scale makes up the larger of the two, hence min and max. The ends are rounded
    // outward to whole values.
    return {std::pair{std::floor(std::min(up, down)), std::ceil(std::max(up, down))},
            "slider travel"};
}

// The items point at variables inside the element passed in, so that element must outlive them.
// Only the y axis carries a range.
ElementBindings bindings(panel::ElementHeader& element) {
    auto& slider = element_as<panel::SliderElement>(element);
    return {.items = {{{.vars = &slider.x.var, .var_count = 1, .callback = slider.x.callback},
                       {.vars = &slider.y.var,
                        .var_count = 1,
                        .callback = slider.y.callback,
                        .range = travel}}},
            .count = 2};
}

std::optional<ElementBlit> blit(const panel::ElementHeader& element, const ElementState& state) {
    return ElementBlit{.bitmap_id = element.bitmap_id,
                       .shift = shift(element_as<panel::SliderElement>(element), state)};
}

// A note when the value moves the slider's picture beyond the background.
std::optional<std::string> off_gauge(const GaugeModule& module, const panel::ElementHeader& element,
                                     const ElementState& state) {
    const auto background = module.bitmap_resource(module.root()->header.bitmap_id);
    const auto picture = module.bitmap_resource(element.bitmap_id);
    if (!background || !picture)
        return std::nullopt;
    const panel::Point moved = shift(element_as<panel::SliderElement>(element), state);
    // right and bottom are one past the last pixel, so a picture that just touches the
    // background's edge is still on it. On a background 200 wide, a picture 40 wide is on at left
    // 160, partly off at 161 and wholly off at 200.
    const int left = element.position.x - element.offset.x + moved.x;
    const int top = element.position.y - element.offset.y + moved.y;
    const int right = left + picture->width;
    const int bottom = top + picture->height;
    if (left >= 0 && top >= 0 && right <= background->width && bottom <= background->height)
        return std::nullopt;
    const bool wholly =
        right <= 0 || bottom <= 0 || left >= background->width || top >= background->height;
    return std::string(wholly ? "is moved off the gauge" : "is moved partly off the gauge") +
           " (its top left at " + std::to_string(left) + ", " + std::to_string(top) + ")";
}

void draw(Painter& painter, const TreeNode& node, const ElementState& state) {
    const panel::ElementHeader& element = node.checked();
    const panel::Point moved = shift(element_as<panel::SliderElement>(element), state);
    if (const auto note = off_gauge(painter.module(), element, state))
        painter.note(element, *note);
    // The shift is handed on separately so that Painter::placed can add it in 64 bits and clamp
    // the corner.
    painter.draw_bitmap(element, element.bitmap_id, moved.x, moved.y);
}

Report axis(const GaugeModule& module, const panel::SliderAxis& axis) {
    Report value = Report::object();
    value["token"] = axis.var.token;
    // The name is left out for a token that variable_name does not know.
    if (const auto name = variable_name(axis.var.token))
        value["name"] = *name;
    value["callback"] = code_address(module, reinterpret_cast<const void*>(axis.callback));
    value["scale"] = axis.scale;
    return value;
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
              Report& bitmaps) {
    const auto& slider = element_as<panel::SliderElement>(element);
    bitmaps.push_back(bitmap_entry(module, element.bitmap_id));
    value["x"] = axis(module, slider.x);
    value["y"] = axis(module, slider.y);
}

void describe_state(const GaugeModule& module, const panel::ElementHeader& element,
                    const ElementState& state, Report& entry) {
    const panel::Point moved = shift(element_as<panel::SliderElement>(element), state);
    // The value reported is the y value; x shows only through the shift and the corner.
    entry["value"] = state.value;
    entry["shift"] = pair_of(moved.x, moved.y);
    entry["top_left"] = pair_of(element.position.x - element.offset.x + moved.x,
                                element.position.y - element.offset.y + moved.y);
    if (const auto note = off_gauge(module, element, state))
        entry["note"] = "the slider " + *note;
}

std::optional<std::string> beyond_bounds(const GaugeModule& module,
                                         const panel::ElementHeader& element,
                                         const ElementState& state) {
    const auto& slider = element_as<panel::SliderElement>(element);
    // The message blames the y callback, so a slider without one gets none, even if its variable
    // moves it off.
    if (!slider.y.callback)
        return std::nullopt;
    if (auto off = off_vertical_travel(module, slider, state.value)) {
        // "%g" gives six significant digits and at most a short exponent, which 40 bytes hold with
        // room to spare.
        char given[40];
        std::snprintf(given, sizeof given, "%g", state.value);
        return "the y callback gave " + std::string(given) + ", which " + *off;
    }
    return std::nullopt;
}

constexpr RecordField kFields[] = {
    GAUGE_RECORD_FIELD(panel::SliderElement, x.var.token),
    GAUGE_RECORD_FIELD(panel::SliderElement, x.callback),
    GAUGE_RECORD_FIELD(panel::SliderElement, x.scale),
    GAUGE_RECORD_FIELD(panel::SliderElement, y.var.token),
    GAUGE_RECORD_FIELD(panel::SliderElement, y.callback),
    GAUGE_RECORD_FIELD(panel::SliderElement, y.scale),
};

} // namespace

// There is no check entry, so check_element looks only at a slider's failure list and its two
// callbacks.
const ElementKind slider_kind = {
    .id = panel::kSlider,
    .name = "slider",
    .record_size = sizeof(panel::SliderElement),
    .update = update,
    .draw = draw,
    .describe = describe,
    .describe_state = describe_state,
    .bindings = bindings,
    .blit = blit,
    .beyond_bounds = beyond_bounds,
    .bitmap_ids = own_bitmap_id,
    .fields = kFields,
};

std::optional<std::string> off_vertical_travel(const GaugeModule& module,
                                               const panel::SliderElement& slider, double value) {
    const auto background = module.bitmap_resource(module.root()->header.bitmap_id);
    const auto picture = module.bitmap_resource(slider.header.bitmap_id);
    if (!background || !picture)
        return std::nullopt;
    // Uses the same truncated shift as draw, so the row named is the one drawn at. The text starts
    // with a verb because beyond_bounds puts "the y callback gave 90, which " before it.
    const int top =
        slider.header.position.y - slider.header.offset.y + slider_shift(value, slider.y.scale);
    if (top >= 0 && top + picture->height <= background->height)
        return std::nullopt;
    return "moves the slider's top to " + std::to_string(top) + ", beyond the background's " +
           std::to_string(background->height) + " rows";
}

int slider_shift(double value, double scale) {
    const double shift = value * scale;
    // NaN also arises from 0 times infinity. It has to be caught before the cast, since converting
    // NaN to int is undefined.
    if (std::isnan(shift))
        return 0;
    // Truncation treats both directions alike: 7 * 0.5 moves 3 pixels and -7 * 0.5 moves -3.
    // Clamping before the cast keeps huge and infinite products within int.
    return static_cast<int>(
        std::clamp(std::trunc(shift), -double(kMaxPictureSide), double(kMaxPictureSide)));
}

} // namespace host
