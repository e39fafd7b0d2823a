/*
 * Turns a gauge's memory into Report values: its header, elements, failure lists, mouse areas,
 * element states and the result of a click. The element tree is walked into a flat list in which
 * each parent comes before its children, and both paths and child lists are worked out from the
 * depths in that list. A caller takes loaded_records() first, then starts the gauge, then
 * describes it, because starting fills host fields in the records. Module and state descriptions
 * use the same paths, so their entries can be matched.
 */
#include "describe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "element_kinds.h"
#include "element_tree.h"
#include "errors.h"
#include "known_names.h"
#include "mouse_areas.h"
#include "needle.h"
#include "protocol/paths.h"

namespace gauge_tool {

std::vector<std::string> element_paths(const std::vector<host::TreeNode>& nodes) {
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, int>> open; // per depth: path and next child index
    for (const host::TreeNode& node : nodes) {
        // Cutting the stack to the node's depth leaves just its ancestors, the parent last. Depths
        // 0, 1, 2, 1 give root, root.0, root.0.0, root.1: the last node drops two entries, and
        // root's counter, already at 1, names it. This needs parents before children and a depth
        // that rises by at most one per node.
        open.resize(static_cast<std::size_t>(node.depth));
        std::string path = node.depth == 0
                               ? "root"
                               : open.back().first + "." + std::to_string(open.back().second++);
        open.emplace_back(path, 0);
        paths.push_back(std::move(path));
    }
    return paths;
}

namespace {

constexpr int kMaxFailureRecords = 64;

using host::box_of;
using host::code_address;
using host::data_address;
using host::pair_of;

Report failure_list(const host::GaugeModule& module, const panel::FailureRecord* list) {
    if (!list)
        return nullptr;
    Report value = Report::object();
    value["at"] = data_address(module, list);
    Report records = Report::array();
    for (int i = 0;; ++i) {
        // Checked before the record is read, so a list without an end cannot lead the loop out of
        // the module. The end record counts towards the limit: at most 63 records may come before
        // it.
        if (i == kMaxFailureRecords || !module.contains(list + i, sizeof *list))
            throw host::ModuleFault("a failure list does not end inside the module");
        // Key 0 ends the list, yet that record's action still counts and is reported apart from
        // the others.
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

} // namespace

Report element_host_bytes_set(const panel::ElementHeader& element, const unsigned char* record) {
    return host::host_bytes_set(element, record);
}

Report needle_row_host_bytes_set(const panel::NeedlePoint& row) {
    return host::needle_row_host_bytes(row);
}

namespace {

Report describe_element(const host::GaugeModule& module, const host::TreeNode& node,
                        const std::string& path, Report children, const LoadedRecords& loaded) {
    // The element's fields are read through the node's checked record, while node.element, its
    // address in the module, serves as the key for lookups.
    const panel::ElementHeader* element = &node.checked();
    Report value = Report::object();
    value["path"] = path;
    value["kind"] = host::element_kind_name(element->kind);
    value["bitmap_id"] = element->bitmap_id;
    value["position"] = pair_of(element->position.x, element->position.y);
    value["offset"] = pair_of(element->offset.x, element->offset.y);
    value["image_flags"] = hex(element->image_flags);
    value["gauge_header"] = data_address(module, element->gauge_header);
    Report bitmaps = Report::array();
    if (const auto describe = host::element_kind(element->kind).describe)
        describe(module, *element, value, bitmaps);
    value["bitmaps"] = std::move(bitmaps);
    value["failure_list"] = failure_list(module, element->failure_list);
    // An element with no list gets a default Report instead of an array, which tells it from one
    // whose list is empty.
    value["element_list"] = element->element_list ? std::move(children) : Report();
    // The bytes as loaded, while the record there still has the kind it had.
    const auto found = loaded.find(node.element);
    // The sizes must agree because the saved bytes are read against the element as it is now;
    // otherwise the record's present bytes are used.
    const bool as_loaded =
        found != loaded.end() && found->second.size() == host::element_record_size(element->kind);
    value["host_bytes_set"] = element_host_bytes_set(
        *element,
        as_loaded ? found->second.data() : reinterpret_cast<const unsigned char*>(element));
    return value;
}

Report describe_area(const host::GaugeModule& module, const host::MouseAreas& areas,
                     const host::MouseArea& area) {
    const panel::MouseRect& row = area.row;
    Report value = Report::object();
    value["row"] = area.row_index;
    value["kind"] = area.is_group() ? "group" : "area";
    value["depth"] = area.depth;
    value["box"] = box_of(area.box);
    value["cursor"] = row.cursor;
    if (const auto name = host::cursor_name(row.cursor))
        value["cursor_name"] = *name;
    value["help_id"] = areas.help_id(area);
    // A group reports only its place, cursor and help; flags, event and handler are given for
    // areas alone.
    if (!area.is_group()) {
        value["mouse_flags"] = hex(row.mouse_flags);
        if (const std::string names = host::mouse_flag_names(row.mouse_flags); !names.empty())
            value["mouse_flag_names"] = names;
        value["event_id"] = row.event_id;
        if (const auto name = host::event_name(row.event_id))
            value["event_name"] = *name;
        value["handler"] = code_address(module, reinterpret_cast<const void*>(row.handler));
    }
    return value;
}

} // namespace

void start_gauge(host::GaugeHost& host, const Settings& settings) {
    // Settings are stored before any of the module's steps run, so the first update already works
    // from them.
    for (auto [token, value] : settings)
        host.set_variable(token, value);
    host.query();
    host.install();
    host.initialize();
    host.update();
}

void start_panel(host::Panel& panel, const Settings& settings) {
    for (auto [token, value] : settings)
        panel.set_variable(token, value);
    panel.start();
}

LoadedRecords loaded_records(const host::GaugeModule& module) {
    LoadedRecords records;
    try {
        for (const host::TreeNode& node : host::walk_element_tree(module, &module.root()->header)) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&node.record);
            // Copies the bytes, since starting the gauge changes the records in place. The key is
            // the element's address in the module, by which describe_element finds them again.
            records.emplace(node.element,
                            std::vector<unsigned char>(
                                bytes, bytes + host::element_record_size(node.checked().kind)));
        }
    } catch (const host::HostError&) {
        // Starting the gauge reports what is wrong with its records.
    }
    // Empty when the walk itself throws; if a later node throws, the records gathered before it
    // are kept. An element without an entry is described from its present bytes.
    return records;
}

Report describe_module(host::GaugeHost& host, const LoadedRecords& loaded) {
    host::GaugeModule& module = host.module();
    Report value = Report::object();
    value["file"] = display_path(module.path());
    Report header = Report::object();
    header["at"] = data_address(module, &module.header());
    header["name"] = module.name();
    header["version"] = module.header().version;
    header["size_word"] = module.header().size_word;
    value["header"] = std::move(header);

    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    const auto paths = element_paths(nodes);
    Report elements = Report::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The elements of its list follow it, one level deeper.
        Report children = Report::array();
        // Descendants run on until the depth falls back to this node's own or less. With depths 0,
        // 1, 2, 1 the root takes nodes 1 and 3 and passes over 2, a grandchild; node 1 takes 2 and
        // stops at 3.
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
            if (nodes[j].depth == nodes[i].depth + 1)
                children.push_back(paths[j]);
        elements.push_back(
            describe_element(module, nodes[i], paths[i], std::move(children), loaded));
    }
    value["elements"] = std::move(elements);

    Report mouse = Report::array();
    // A gauge without mouse areas gets an empty array, and its areas are not asked for.
    if (host.has_mouse_areas()) {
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
        const panel::ElementHeader* element = &nodes[i].checked();
        Report entry = Report::object();
        entry["path"] = paths[i];
        entry["kind"] = host::element_kind_name(element->kind);
        const host::ElementState* state = host.state(nodes[i].element);
        // Kinds without a state description report just path and kind. An element the host holds
        // no state for is described with a default one.
        if (const auto describe = host::element_kind(element->kind).describe_state)
            describe(module, *element, state ? *state : host::ElementState{}, entry);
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
        // A handler position is reported only where the area hit has a handler to receive it.
        if (click.hit->row.handler)
            hit["handler_position"] = pair_of(click.handler_position.x, click.handler_position.y);
        value["hit"] = std::move(hit);
    } else {
        // A miss is an answer, not a failure: say why nothing happened.
        value["hit"] = nullptr;
        value["note"] = host.has_mouse_areas() ? "no area was hit: no mouse area lies at this point"
                                               : "no area was hit: the gauge has no mouse areas";
    }
    return value;
}

} // namespace gauge_tool
