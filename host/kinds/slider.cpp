#include "slider.h"

#include <algorithm>
#include <cmath>

#include "gauge_host.h"
#include "painter.h"
#include "report.h"

namespace host {

namespace {

// The x value is worked out like the y value, first.
void update(GaugeHost& host, panel::ElementHeader& element, ElementState& state) {
    auto& slider = element_as<panel::SliderElement>(element);
    state.value = host.callback_value(element, slider.x.callback, slider.x.var);
    state.x_value = state.value;
    state.value = host.callback_value(element, slider.y.callback, slider.y.var);
}

panel::Point shift(const panel::SliderElement& slider, const ElementState& state) {
    return {slider_shift(state.x_value, slider.x.scale), slider_shift(state.value, slider.y.scale)};
}

void draw(Painter& painter, const panel::ElementHeader& element, const ElementState& state) {
    const panel::Point moved = shift(element_as<panel::SliderElement>(element), state);
    painter.draw_bitmap(element, element.bitmap_id, moved.x, moved.y);
}

Report axis(const GaugeModule& module, const panel::SliderAxis& axis) {
    Report value = Report::object();
    value["token"] = axis.var.token;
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

void describe_state(const GaugeModule&, const panel::ElementHeader& element,
                    const ElementState& state, Report& entry) {
    const panel::Point moved = shift(element_as<panel::SliderElement>(element), state);
    entry["value"] = state.value;
    entry["shift"] = pair_of(moved.x, moved.y);
    entry["top_left"] = pair_of(element.position.x - element.offset.x + moved.x,
                                element.position.y - element.offset.y + moved.y);
}

} // namespace

const ElementKind slider_kind = {
    .id = panel::kSlider,
    .name = "slider",
    .record_size = sizeof(panel::SliderElement),
    .update = update,
    .draw = draw,
    .describe = describe,
    .describe_state = describe_state,
};

int slider_shift(double value, double scale) {
    const double shift = value * scale;
    if (std::isnan(shift))
        return 0;
    return static_cast<int>(
        std::clamp(std::trunc(shift), -double(kMaxPictureSide), double(kMaxPictureSide)));
}

} // namespace host
