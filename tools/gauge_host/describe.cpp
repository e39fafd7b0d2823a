#include "describe.h"

#include <cstring>

#include "element_tree.h"
#include "errors.h"
#include "mouse_areas.h"
#include "render.h"

namespace gauge_tool {

namespace {

constexpr int kMaxFailureRecords = 64;

Value pair_of(std::int32_t a, std::int32_t b) {
    Value value = Value::array();
    value.push(a);
    value.push(b);
    return value;
}

Value box_of(const panel::Box& box) {
    Value value = Value::array();
    for (std::int32_t part : {box.x, box.y, box.width, box.height})
        value.push(part);
    return value;
}

// A function of the module as its offset from the load address, or none.
Value code_address(const host::GaugeModule& module, const void* function) {
    if (!function)
        return nullptr;
    std::string offset("+");
    offset += hex(module.relative_address(function));
    return offset;
}

// Paths name elements by list indices below the root: "root", "root.2.0".
std::vector<std::string> element_paths(const std::vector<host::TreeNode>& nodes) {
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, int>> open; // per depth: path and next child index
    for (const host::TreeNode& node : nodes) {
        open.resize(static_cast<std::size_t>(node.depth));
        std::string path = node.depth == 0
                               ? "root"
                               : open.back().first + "." + std::to_string(open.back().second++);
        open.emplace_back(path, 0);
        paths.push_back(std::move(path));
    }
    return paths;
}

Value bitmap_entry(const host::GaugeModule& module, std::int32_t id) {
    Value entry = Value::object();
    entry.set("id", id);
    if (const auto resource = module.bitmap_resource(id)) {
        entry.set("size", pair_of(resource->width, resource->height));
        entry.set("bits_per_pixel", resource->bits_per_pixel);
    } else {
        entry.set("size", nullptr);
    }
    return entry;
}

Value variable_tokens(std::initializer_list<const panel::ModuleVar*> vars) {
    Value tokens = Value::array();
    for (const panel::ModuleVar* var : vars)
        tokens.push(var->token);
    return tokens;
}

Value failure_list(const host::GaugeModule& module, const panel::FailureRecord* list) {
    if (!list)
        return nullptr;
    Value value = Value::object();
    Value records = Value::array();
    for (int i = 0;; ++i) {
        if (i == kMaxFailureRecords || !module.contains(list + i, sizeof *list))
            throw host::ModuleFault("a failure list does not end inside the module");
        if (list[i].key == 0) {
            value.set("records", std::move(records));
            value.set("end_action", list[i].action);
            return value;
        }
        Value record = Value::object();
        record.set("key", list[i].key);
        record.set("action", list[i].action);
        records.push(std::move(record));
    }
}

Value slider_axis(const host::GaugeModule& module, const panel::SliderAxis& axis) {
    Value value = Value::object();
    value.set("token", axis.var.token);
    value.set("callback", code_address(module, reinterpret_cast<const void*>(axis.callback)));
    value.set("scale", axis.scale);
    return value;
}

Value describe_element(const host::GaugeModule& module, panel::ElementHeader* element,
                       const std::string& path) {
    Value value = Value::object();
    value.set("path", path);
    value.set("kind", host::element_kind_name(element->kind));
    value.set("position", pair_of(element->position.x, element->position.y));
    value.set("offset", pair_of(element->offset.x, element->offset.y));
    value.set("image_flags", hex(element->image_flags));
    Value bitmaps = Value::array();
    const void* callback = nullptr;
    switch (element->kind) {
    case panel::kStaticImage:
        bitmaps.push(bitmap_entry(module, element->bitmap_id));
        break;
    case panel::kNeedle: {
        auto& needle = host::element_as<panel::NeedleElement>(element);
        bitmaps.push(bitmap_entry(module, element->bitmap_id));
        callback = reinterpret_cast<const void*>(needle.callback);
        value.set("tokens", variable_tokens({&needle.var}));
        value.set("tip", pair_of(needle.tip.x, needle.tip.y));
        value.set("needle_setting", needle.needle_setting);
        Value table = Value::array();
        if (needle.row_count > 4096 ||
            !module.contains(needle.table, needle.row_count * sizeof(panel::NeedlePoint)))
            throw host::ModuleFault("the needle table of the " + host::describe_element(*element) +
                                    " lies outside the module");
        for (std::uint32_t i = 0; i < needle.row_count; ++i) {
            Value row = Value::object();
            row.set("value", needle.table[i].value);
            row.set("dial_point",
                    pair_of(needle.table[i].dial_point.x, needle.table[i].dial_point.y));
            table.push(std::move(row));
        }
        value.set("needle_table", std::move(table));
        break;
    }
    case panel::kString: {
        auto& text = host::element_as<panel::StringElement>(element);
        callback = reinterpret_cast<const void*>(text.callback);
        value.set("tokens", variable_tokens({&text.vars[0], &text.vars[1], &text.vars[2]}));
        value.set("box", pair_of(text.box_width, text.box_height));
        value.set("text_colour", hex(text.text_colour, 8));
        value.set("background_colour", hex(text.background_colour, 8));
        const std::string face(text.font_face, strnlen(text.font_face, sizeof text.font_face));
        value.set("font_face", face);
        value.set("font_weight", text.font_weight);
        value.set("character_set", text.character_set);
        value.set("text_flags", hex(text.text_flags));
        value.set("character_count", text.character_count);
        const host::FontChoice font = host::resolve_font(face, static_cast<int>(text.font_weight));
        value.set("drawn_with", font.face + ", weight " + std::to_string(font.weight));
        break;
    }
    case panel::kSlider: {
        auto& slider = host::element_as<panel::SliderElement>(element);
        bitmaps.push(bitmap_entry(module, element->bitmap_id));
        value.set("x", slider_axis(module, slider.x));
        value.set("y", slider_axis(module, slider.y));
        break;
    }
    case panel::kIcon: {
        auto& icon = host::element_as<panel::IconElement>(element);
        callback = reinterpret_cast<const void*>(icon.callback);
        value.set("tokens", variable_tokens({&icon.var}));
        value.set("state_count", icon.state_count);
        for (std::uint32_t k = 0; k < icon.state_count && k < 64; ++k)
            bitmaps.push(bitmap_entry(
                module, panel::icon_bitmap_id(element->bitmap_id, static_cast<std::int32_t>(k))));
        break;
    }
    default:
        break;
    }
    if (element->kind != panel::kSlider && element->kind != panel::kStaticImage)
        value.set("callback", code_address(module, callback));
    value.set("bitmaps", std::move(bitmaps));
    value.set("failure_list", failure_list(module, element->failure_list));
    return value;
}

Value describe_area(const host::GaugeModule& module, const host::MouseAreas& areas,
                    const host::MouseArea& area) {
    const panel::MouseRect& row = *area.row;
    Value value = Value::object();
    value.set("row", area.row_index);
    value.set("kind", area.is_group() ? "group" : "area");
    value.set("depth", area.depth);
    value.set("box", box_of(area.box));
    value.set("cursor", row.cursor);
    value.set("help_id", areas.help_id(area));
    if (!area.is_group()) {
        value.set("mouse_flags", hex(row.mouse_flags));
        value.set("event_id", row.event_id);
        value.set("handler", code_address(module, reinterpret_cast<const void*>(row.handler)));
    }
    return value;
}

} // namespace

void start_gauge(host::GaugeHost& host, const Settings& settings) {
    for (auto [token, value] : settings)
        host.set_variable(token, value);
    host.query();
    host.install();
    host.initialize();
    host.update();
}

Value describe_settings(const Settings& settings) {
    Value value = Value::array();
    for (auto [token, setting] : settings) {
        Value entry = Value::object();
        entry.set("token", token);
        entry.set("value", setting);
        value.push(std::move(entry));
    }
    return value;
}

Value describe_module(host::GaugeHost& host) {
    host::GaugeModule& module = host.module();
    Value value = Value::object();
    value.set("file", module.path().string());
    Value header = Value::object();
    header.set("name", module.name());
    header.set("version", module.header().version);
    header.set("size_word", module.header().size_word);
    value.set("header", std::move(header));

    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    const auto paths = element_paths(nodes);
    Value elements = Value::array();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        elements.push(describe_element(module, nodes[i].element, paths[i]));
    value.set("elements", std::move(elements));

    Value mouse = Value::array();
    if (host.mouse_list() && host.mouse_list_registered()) {
        const host::MouseAreas areas = host.mouse_areas();
        for (const host::MouseArea& area : areas.areas())
            mouse.push(describe_area(module, areas, area));
    }
    value.set("mouse_areas", std::move(mouse));
    Value problems = Value::array();
    for (const std::string& problem : host.problems())
        problems.push(problem);
    value.set("problems", std::move(problems));
    return value;
}

Value describe_state(host::GaugeHost& host) {
    host::GaugeModule& module = host.module();
    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    const auto paths = element_paths(nodes);
    Value elements = Value::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        panel::ElementHeader* element = nodes[i].element;
        Value entry = Value::object();
        entry.set("path", paths[i]);
        entry.set("kind", host::element_kind_name(element->kind));
        const host::ElementState* state = host.state(element);
        const host::ElementState shown = state ? *state : host::ElementState{};
        switch (element->kind) {
        case panel::kNeedle: {
            entry.set("value", shown.value);
            const auto direction = host::needle_direction(
                module, host::element_as<panel::NeedleElement>(element), shown.value);
            entry.set("direction_degrees",
                      direction ? Value(*direction * 180 / 3.14159265358979323846) : Value());
            break;
        }
        case panel::kString:
            entry.set("value", shown.value);
            entry.set("text", shown.text);
            break;
        case panel::kSlider: {
            auto& slider = host::element_as<panel::SliderElement>(element);
            entry.set("value", shown.value);
            entry.set("shift", pair_of(host::slider_shift(shown.x_value, slider.x.scale),
                                       host::slider_shift(shown.value, slider.y.scale)));
            entry.set("top_left", pair_of(element->position.x - element->offset.x +
                                              host::slider_shift(shown.x_value, slider.x.scale),
                                          element->position.y - element->offset.y +
                                              host::slider_shift(shown.value, slider.y.scale)));
            break;
        }
        case panel::kIcon: {
            auto& icon = host::element_as<panel::IconElement>(element);
            entry.set("value", shown.value);
            const auto index = host::icon_state(shown.value, icon.state_count);
            entry.set("state", index ? Value(*index) : Value());
            entry.set("bitmap",
                      index ? Value(panel::icon_bitmap_id(element->bitmap_id, *index)) : Value());
            break;
        }
        default:
            break;
        }
        elements.push(std::move(entry));
    }
    return elements;
}

Value describe_click(host::GaugeHost& host, const host::ClickResult& click, int x, int y) {
    Value value = Value::object();
    value.set("point", pair_of(x, y));
    if (click.hit) {
        const host::MouseAreas areas = host.mouse_areas();
        Value hit = describe_area(host.module(), areas, *click.hit);
        if (click.hit->row->handler)
            hit.set("handler_position",
                    pair_of(click.handler_position.x, click.handler_position.y));
        value.set("hit", std::move(hit));
    } else {
        value.set("hit", nullptr);
    }
    Value events = Value::array();
    for (const host::SentEvent& event : click.events) {
        Value entry = Value::object();
        entry.set("event_id", event.event_id);
        entry.set("value", event.value);
        entry.set("sent_by", event.source == host::EventSource::area ? "area" : "handler");
        events.push(std::move(entry));
    }
    value.set("events", std::move(events));
    return value;
}

} // namespace gauge_tool
