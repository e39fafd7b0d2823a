/*
 * Turns a loaded gauge into JSON reports: what its module declares, what its elements hold after
 * an update, and what a click did. Both the module report and the state report walk the element
 * tree and name the elements by the same paths, so an entry in one can be matched with its entry
 * in the other. Tables and lists inside the module are checked to lie within it before they are
 * read, and a breach ends the report with a ModuleFault. The host owns the elements and their
 * state; apart from start_gauge, which sets variables and runs the module's callbacks, the
 * functions here only read them.
 */
#include "describe.h"

#include <cstring>

#include "arguments.h"
#include "element_tree.h"
#include "errors.h"
#include "mouse_areas.h"
#include "render.h"

namespace gauge_tool {

namespace {

// Bounds the search for the record that ends a failure list. That record must be among the first
// 64, so a list can hold at most 63 records before it.
constexpr int kMaxFailureRecords = 64;

Report pair_of(std::int32_t a, std::int32_t b) {
    return Report::array({a, b});
}

Report box_of(const panel::Box& box) {
    return Report::array({box.x, box.y, box.width, box.height});
}

// A function of the module as its offset from the load address, or none.
Report code_address(const host::GaugeModule& module, const void* function) {
    // A null function becomes JSON null, so a reader can tell a missing callback from one at
    // offset 0.
    if (!function)
        return nullptr;
    std::string offset("+");
    offset += hex(module.relative_address(function));
    return offset;
}

// Paths name elements by list indices below the root: "root", "root.2.0".
std::vector<std::string> element_paths(const std::vector<host::TreeNode>& nodes) {
    std::vector<std::string> paths;
    // The nodes must come parent first, each followed by its whole subtree. Depths 0, 1, 1, 2 then
    // give "root", "root.0", "root.1", "root.1.0".
    std::vector<std::pair<std::string, int>> open; // per depth: path and next child index
    for (const host::TreeNode& node : nodes) {
        // Cutting the stack to the node's depth drops finished siblings and their subtrees, which
        // leaves the parent last. A node at depth 1 keeps one entry, the root, and takes the next
        // child index from it.
        open.resize(static_cast<std::size_t>(node.depth));
        std::string path = node.depth == 0
                               ? "root"
                               : open.back().first + "." + std::to_string(open.back().second++);
        open.emplace_back(path, 0);
        paths.push_back(std::move(path));
    }
    return paths;
}

Report bitmap_entry(const host::GaugeModule& module, std::int32_t id) {
    Report entry = Report::object();
    entry["id"] = id;
    // An id without a bitmap resource is still listed, with a null size and no bits_per_pixel, so
    // that the missing bitmap shows in the report.
    if (const auto resource = module.bitmap_resource(id)) {
        entry["size"] = pair_of(resource->width, resource->height);
        entry["bits_per_pixel"] = resource->bits_per_pixel;
    } else {
        entry["size"] = nullptr;
    }
    return entry;
}

Report variable_tokens(std::initializer_list<const panel::ModuleVar*> vars) {
    Report tokens = Report::array();
    for (const panel::ModuleVar* var : vars)
        tokens.push_back(var->token);
    return tokens;
}

Report failure_list(const host::GaugeModule& module, const panel::FailureRecord* list) {
    if (!list)
        return nullptr;
    Report value = Report::object();
    Report records = Report::array();
    for (int i = 0;; ++i) {
        // Each record is checked before its key is read, because the list carries no count and
        // only a zero key ends it. The limit is tested first, so a long run of nonzero keys inside
        // the module stops as well.
        if (i == kMaxFailureRecords || !module.contains(list + i, sizeof *list))
            throw host::ModuleFault("a failure list does not end inside the module");
        // The ending record is not one of the failures, but its action has a meaning of its own
        // and is reported apart. A list of keys 3, 5, 0 gives two records and the third one's
        // action as end_action.
        if (list[i].key == 0) {
            value["records"] = std::move(records);
            value["end_action"] = list[i].action;
            return value;
        }
        Report record = Report::object();
        record["key"] = list[i].key;
        record["action"] = list[i].action;
        records.push_back(std::move(record));
    }
}

Report slider_axis(const host::GaugeModule& module, const panel::SliderAxis& axis) {
    Report value = Report::object();
    value["token"] = axis.var.token;
    value["callback"] = code_address(module, reinterpret_cast<const void*>(axis.callback));
    value["scale"] = axis.scale;
    return value;
}

// Fills in what all elements share, then what the kind adds. The element must be of the type its
// kind says, since element_as picks the structure to read from that. A kind outside the cases
// keeps the shared fields, with a null callback and no bitmaps.
Report describe_element(const host::GaugeModule& module, panel::ElementHeader* element,
                        const std::string& path) {
    Report value = Report::object();
    value["path"] = path;
    value["kind"] = host::element_kind_name(element->kind);
    value["position"] = pair_of(element->position.x, element->position.y);
    value["offset"] = pair_of(element->offset.x, element->offset.y);
    value["image_flags"] = hex(element->image_flags);
    Report bitmaps = Report::array();
    const void* callback = nullptr;
    switch (element->kind) {
    case panel::kStaticImage:
        bitmaps.push_back(bitmap_entry(module, element->bitmap_id));
        break;
    case panel::kNeedle: {
        auto& needle = host::element_as<panel::NeedleElement>(element);
        bitmaps.push_back(bitmap_entry(module, element->bitmap_id));
        callback = reinterpret_cast<const void*>(needle.callback);
        value["tokens"] = variable_tokens({&needle.var});
        value["tip"] = pair_of(needle.tip.x, needle.tip.y);
        value["needle_setting"] = needle.needle_setting;
        Report table = Report::array();
        // The count is limited before it is multiplied, so a wild value cannot wrap the byte size
        // round to a small one that would pass the containment check.
        if (needle.row_count > 4096 ||
            !module.contains(needle.table, needle.row_count * sizeof(panel::NeedlePoint)))
            throw host::ModuleFault("the needle table of the " + host::describe_element(*element) +
                                    " lies outside the module");
        for (std::uint32_t i = 0; i < needle.row_count; ++i) {
            Report row = Report::object();
            row["value"] = needle.table[i].value;
            row["dial_point"] = pair_of(needle.table[i].dial_point.x, needle.table[i].dial_point.y);
            table.push_back(std::move(row));
        }
        value["needle_table"] = std::move(table);
        break;
    }
    case panel::kString: {
        auto& text = host::element_as<panel::StringElement>(element);
        callback = reinterpret_cast<const void*>(text.callback);
        value["tokens"] = variable_tokens({&text.vars[0], &text.vars[1], &text.vars[2]});
        value["box"] = pair_of(text.box_width, text.box_height);
        value["text_colour"] = hex(text.text_colour, 8);
        value["background_colour"] = hex(text.background_colour, 8);
        // The face name may fill its array with no zero at the end, so its length is limited to
        // the size of the array.
        const std::string face(text.font_face, strnlen(text.font_face, sizeof text.font_face));
        value["font_face"] = face;
        value["font_weight"] = text.font_weight;
        value["character_set"] = text.character_set;
        value["text_flags"] = hex(text.text_flags);
        value["character_count"] = text.character_count;
        // The face and weight asked for stand beside the ones resolve_font chose, so a substituted
        // font can be seen in the report.
        const host::FontChoice font = host::resolve_font(face, static_cast<int>(text.font_weight));
        value["drawn_with"] = font.face + ", weight " + std::to_string(font.weight);
        break;
    }
    case panel::kSlider: {
        auto& slider = host::element_as<panel::SliderElement>(element);
        bitmaps.push_back(bitmap_entry(module, element->bitmap_id));
        value["x"] = slider_axis(module, slider.x);
        value["y"] = slider_axis(module, slider.y);
        break;
    }
    case panel::kIcon: {
        auto& icon = host::element_as<panel::IconElement>(element);
        callback = reinterpret_cast<const void*>(icon.callback);
        value["tokens"] = variable_tokens({&icon.var});
        value["state_count"] = icon.state_count;
        // At most 64 bitmaps are listed, whatever the module claims; state_count above still shows
        // the full number. Each state's id is worked out from the element's own bitmap id and the
        // state's index.
        for (std::uint32_t k = 0; k < icon.state_count && k < 64; ++k)
            bitmaps.push_back(bitmap_entry(
                module, panel::icon_bitmap_id(element->bitmap_id, static_cast<std::int32_t>(k))));
        break;
    }
    default:
        break;
    }
    // A static image has no callback, and a slider has one for each axis, already reported under
    // "x" and "y".
    if (element->kind != panel::kSlider && element->kind != panel::kStaticImage)
        value["callback"] = code_address(module, callback);
    value["bitmaps"] = std::move(bitmaps);
    value["failure_list"] = failure_list(module, element->failure_list);
    return value;
}

Report describe_area(const host::GaugeModule& module, const host::MouseAreas& areas,
                     const host::MouseArea& area) {
    const panel::MouseRect& row = *area.row;
    Report value = Report::object();
    value["row"] = area.row_index;
    value["kind"] = area.is_group() ? "group" : "area";
    value["depth"] = area.depth;
    value["box"] = box_of(area.box);
    value["cursor"] = row.cursor;
    value["help_id"] = areas.help_id(area);
    // Flags, event and handler are left out for a group, so their absence is not to be read as
    // zero.
    if (!area.is_group()) {
        value["mouse_flags"] = hex(row.mouse_flags);
        value["event_id"] = row.event_id;
        value["handler"] = code_address(module, reinterpret_cast<const void*>(row.handler));
    }
    return value;
}

} // namespace

// The variables are set before the first call into the module, so that its callbacks find the
// given values from the start. The update comes last and leaves the elements with state for
// describe_state to read.
void start_gauge(host::GaugeHost& host, const Settings& settings) {
    for (auto [token, value] : settings)
        host.set_variable(token, value);
    host.query();
    host.install();
    host.initialize();
    host.update();
}

// An array of entries rather than an object keyed by token keeps the order of the settings, and a
// token given twice appears twice.
Report describe_settings(const Settings& settings) {
    Report value = Report::array();
    for (auto [token, setting] : settings) {
        Report entry = Report::object();
        entry["token"] = token;
        entry["value"] = setting;
        value.push_back(std::move(entry));
    }
    return value;
}

Report describe_module(host::GaugeHost& host) {
    host::GaugeModule& module = host.module();
    Report value = Report::object();
    value["file"] = display_path(module.path());
    Report header = Report::object();
    header["name"] = module.name();
    header["version"] = module.header().version;
    header["size_word"] = module.header().size_word;
    value["header"] = std::move(header);

    // The paths are built from the same walk and share its indices; nodes[i] is named by paths[i].
    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    const auto paths = element_paths(nodes);
    Report elements = Report::array();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        elements.push_back(describe_element(module, nodes[i].element, paths[i]));
    value["elements"] = std::move(elements);

    Report mouse = Report::array();
    // Areas are read only from a list that exists and has been registered; otherwise the report
    // has an empty array.
    if (host.mouse_list() && host.mouse_list_registered()) {
        const host::MouseAreas areas = host.mouse_areas();
        for (const host::MouseArea& area : areas.areas())
            mouse.push_back(describe_area(module, areas, area));
    }
    value["mouse_areas"] = std::move(mouse);
    Report problems = Report::array();
    for (const std::string& problem : host.problems())
        problems.push_back(problem);
    value["problems"] = std::move(problems);
    return value;
}

Report describe_state(host::GaugeHost& host) {
    host::GaugeModule& module = host.module();
    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    const auto paths = element_paths(nodes);
    Report elements = Report::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        panel::ElementHeader* element = nodes[i].element;
        Report entry = Report::object();
        entry["path"] = paths[i];
        entry["kind"] = host::element_kind_name(element->kind);
        // An element for which the host holds no state is reported with the values of a default
        // ElementState instead of being left out, so the array keeps one entry for each node.
        const host::ElementState* state = host.state(element);
        const host::ElementState shown = state ? *state : host::ElementState{};
        switch (element->kind) {
        case panel::kNeedle: {
            entry["value"] = shown.value;
            const auto direction = host::needle_direction(
                module, host::element_as<panel::NeedleElement>(element), shown.value);
            // The direction is turned from radians into degrees, so a quarter turn of about 1.5708
            // becomes 90. It is null when no direction can be found for the value.
            entry["direction_degrees"] =
                direction ? Report(*direction * 180 / 3.14159265358979323846) : Report();
            break;
        }
        case panel::kString:
            entry["value"] = shown.value;
            entry["text"] = shown.text;
            break;
        case panel::kSlider: {
            auto& slider = host::element_as<panel::SliderElement>(element);
            entry["value"] = shown.value;
            // The horizontal shift comes from x_value and the vertical one from value, each with
            // the scale of its own axis.
            entry["shift"] = pair_of(host::slider_shift(shown.x_value, slider.x.scale),
                                     host::slider_shift(shown.value, slider.y.scale));
            // With position 100, offset 10 and a shift of 5, the slider's left edge lies at 95.
            entry["top_left"] = pair_of(element->position.x - element->offset.x +
                                            host::slider_shift(shown.x_value, slider.x.scale),
                                        element->position.y - element->offset.y +
                                            host::slider_shift(shown.value, slider.y.scale));
            break;
        }
        case panel::kIcon: {
            auto& icon = host::element_as<panel::IconElement>(element);
            entry["value"] = shown.value;
            // A value that selects no state gives null for both the state and the bitmap, instead
            // of an id outside the icon's range.
            const auto index = host::icon_state(shown.value, icon.state_count);
            entry["state"] = index ? Report(*index) : Report();
            entry["bitmap"] =
                index ? Report(panel::icon_bitmap_id(element->bitmap_id, *index)) : Report();
            break;
        }
        default:
            break;
        }
        elements.push_back(std::move(entry));
    }
    return elements;
}

Report describe_click(host::GaugeHost& host, const host::ClickResult& click, int x, int y) {
    Report value = Report::object();
    value["point"] = pair_of(x, y);
    if (click.hit) {
        const host::MouseAreas areas = host.mouse_areas();
        Report hit = describe_area(host.module(), areas, *click.hit);
        // The handler position has a meaning only if the row has a handler to receive it.
        if (click.hit->row->handler)
            hit["handler_position"] = pair_of(click.handler_position.x, click.handler_position.y);
        value["hit"] = std::move(hit);
    } else {
        value["hit"] = nullptr;
    }
    Report events = Report::array();
    for (const host::SentEvent& event : click.events) {
        Report entry = Report::object();
        entry["event_id"] = event.event_id;
        entry["value"] = event.value;
        entry["sent_by"] = event.source == host::EventSource::area ? "area" : "handler";
        events.push_back(std::move(entry));
    }
    value["events"] = std::move(events);
    return value;
}

} // namespace gauge_tool
