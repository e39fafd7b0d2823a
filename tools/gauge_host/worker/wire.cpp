/*
 * Turns the values that cross between the tool and a worker into reports and back, and moves whole
 * messages through the shared block. Writers and readers agree by array position or by key, so the
 * two must change together. Doubles inside these reports are carried as 64-bit integers by way of
 * bits_of and double_of. changed_values stands apart: it compares two stores, and its result can
 * travel through settings_report.
 */
#include "wire.h"

#include <bit>
#include <cstring>

namespace gauge_tool::wire {

namespace {

Report box_report(const panel::Box& box) {
    return Report::array({box.x, box.y, box.width, box.height});
}

panel::Box box_of(const Report& report) {
    return {report.at(0).get<std::int32_t>(), report.at(1).get<std::int32_t>(),
            report.at(2).get<std::int32_t>(), report.at(3).get<std::int32_t>()};
}

// Ten elements, which area_of reads back at positions 0 to 9. A handler's address means nothing in
// another process, so just its presence is sent.
Report area_report(const host::MouseArea& area) {
    const panel::MouseRect& row = area.row;
    return Report::array({area.row_index, area.depth, area.group_index, box_report(area.box),
                          row.kind, row.cursor, row.help_id, row.mouse_flags, row.event_id,
                          row.handler != nullptr});
}

// The row's own box and handler stay on the worker's side: the tool only
// learns whether there is a handler.
host::MouseArea area_of(const Report& report) {
    host::MouseArea area{};
    area.row_index = report.at(0).get<int>();
    area.depth = report.at(1).get<int>();
    area.group_index = report.at(2).get<int>();
    area.box = box_of(report.at(3));
    area.row.kind = report.at(4).get<std::uint32_t>();
    area.row.cursor = report.at(5).get<std::int32_t>();
    area.row.help_id = report.at(6).get<std::uint32_t>();
    area.row.mouse_flags = report.at(7).get<std::uint32_t>();
    area.row.event_id = report.at(8).get<std::uint32_t>();
    area.row.box = area.box;
    // Not callable on this side; says only that the row has a handler.
    area.row.handler = report.at(9).get<bool>()
                           ? reinterpret_cast<panel::MouseHandler>(std::uintptr_t{1})
                           : nullptr;
    return area;
}

} // namespace

std::uint64_t bits_of(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

double double_of(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

void write_message(worker::SharedBlock& block, const Report& message) {
    // Kept from message to message on each thread (a command may run
    // several workers from threads of its own).
    thread_local std::vector<std::uint8_t> bytes;
    // to_msgpack appends, so the last message must be cleared first; the vector keeps its memory
    // for the next one.
    bytes.clear();
    Report::to_msgpack(message, bytes);
    worker::set_block_text(block, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The report owns its contents, so the block may be overwritten once this returns. Bytes that are
// not one complete MessagePack value make the parser throw.
Report read_message(const worker::SharedBlock& block) {
    const std::string_view text = worker::block_text(block);
    return Report::from_msgpack(text.begin(), text.end());
}

Report settings_report(const Settings& settings) {
    Report report = Report::array();
    for (const auto& [token, value] : settings)
        report.push_back(Report::array({token, bits_of(value)}));
    return report;
}

Settings settings_of(const Report& report) {
    Settings settings;
    for (const Report& pair : report)
        settings.emplace_back(pair.at(0).get<std::uint32_t>(),
                              double_of(pair.at(1).get<std::uint64_t>()));
    return settings;
}

// Has the same form as settings_report, so settings_of can read it.
Report variables_report(const host::VariableStore& store) {
    Report report = Report::array();
    for (const auto& [token, value] : store)
        report.push_back(Report::array({token, bits_of(value)}));
    return report;
}

// Walks `now` alone: with now {1: 5, 2: 7} and before {1: 5, 3: 9} the result is {2: 7}, and token
// 3 is not mentioned.
Settings changed_values(const host::VariableStore& now, const host::VariableStore& before) {
    Settings changed;
    for (const auto& [token, value] : now) {
        const auto there = before.find(token);
        // Compared as bytes, not with !=: an unchanged NaN would count as changed under !=, and a
        // change from 0.0 to -0.0 would be missed.
        if (there == before.end() || std::memcmp(&there->second, &value, sizeof value) != 0)
            changed.emplace_back(token, value);
    }
    return changed;
}

Report event_report(const host::SentEvent& event) {
    return Report::array({event.event_id, event.value,
                          event.source == host::EventSource::area ? "area" : "handler"});
}

// Any text but "area" is read as a module's event, matching the writer, which sends "handler" for
// any source but area.
host::SentEvent event_of(const Report& report) {
    return {report.at(0).get<std::uint32_t>(), report.at(1).get<std::int32_t>(),
            report.at(2).get<std::string>() == "area" ? host::EventSource::area
                                                      : host::EventSource::module};
}

Report placements_report(const std::vector<host::PlacedMouseAreas>& placements) {
    Report report = Report::array();
    for (const host::PlacedMouseAreas& placement : placements) {
        Report entry = Report::object();
        entry["box"] = box_report(placement.box);
        // The key is left out when the gauge has no mouse areas; when it has them but none is
        // listed, an empty array is sent. placements_of tells the two apart by the key alone.
        if (placement.areas) {
            Report areas = Report::array();
            for (const host::MouseArea& area : placement.areas->areas())
                areas.push_back(area_report(area));
            entry["areas"] = std::move(areas);
        }
        report.push_back(std::move(entry));
    }
    return report;
}

std::vector<host::PlacedMouseAreas> placements_of(const Report& report) {
    std::vector<host::PlacedMouseAreas> placements;
    for (const Report& entry : report) {
        host::PlacedMouseAreas placement{box_of(entry.at("box")), std::nullopt};
        if (const auto areas = entry.find("areas"); areas != entry.end()) {
            std::vector<host::MouseArea> list;
            for (const Report& area : *areas)
                list.push_back(area_of(area));
            placement.areas = host::MouseAreas(std::move(list));
        }
        placements.push_back(std::move(placement));
    }
    return placements;
}

Report watched_report(const host::WatchedVariable& variable) {
    return Report::array(
        {variable.token, bits_of(variable.low), bits_of(variable.high), variable.range_source});
}

host::WatchedVariable watched_of(const Report& report) {
    return {report.at(0).get<std::uint32_t>(), double_of(report.at(1).get<std::uint64_t>()),
            double_of(report.at(2).get<std::uint64_t>()), report.at(3).get<std::string>()};
}

} // namespace gauge_tool::wire
