/*
 * Turns settings, sent events and a gauge's placement into report values, keeping the order of the
 * input. A name is looked up for each token or event id and left out when the host knows none, so
 * whoever reads a report must treat "name" as optional.
 */
#include "reports.h"

#include "known_names.h"

namespace gauge_tool {

Report describe_settings(const Settings& settings) {
    Report value = Report::array();
    for (auto [token, setting] : settings) {
        Report entry = Report::object();
        entry["token"] = token;
        if (const auto name = host::variable_name(token))
            entry["name"] = *name;
        entry["value"] = setting;
        value.push_back(std::move(entry));
    }
    return value;
}

Report describe_events(const std::vector<host::SentEvent>& events) {
    Report value = Report::array();
    for (const host::SentEvent& event : events) {
        Report entry = Report::object();
        entry["event_id"] = event.event_id;
        if (const auto name = host::event_name(event.event_id))
            entry["name"] = *name;
        entry["value"] = event.value;
        // Every source other than an area is reported as "handler".
        entry["sent_by"] = event.source == host::EventSource::area ? "area" : "handler";
        value.push_back(std::move(entry));
    }
    return value;
}

Report placed_gauge_report(int line, const std::string& gauge, const std::string& module,
                           const panel::Box& box, panel::Point own) {
    Report value = Report::object();
    value["line"] = line;
    value["gauge"] = gauge;
    value["module"] = module;
    Report box_value = Report::object();
    box_value["x"] = box.x;
    box_value["y"] = box.y;
    box_value["width"] = box.width;
    box_value["height"] = box.height;
    value["box"] = std::move(box_value);
    // Width and height scale apart: a gauge of 100 by 50 in a box of 150 by 100 gives [1.5, 2.0].
    // A side of zero or less gives 0.0 instead of a division by zero.
    value["scale"] = Report::array({own.x > 0 ? double(box.width) / own.x : 0.0,
                                    own.y > 0 ? double(box.height) / own.y : 0.0});
    return value;
}

} // namespace gauge_tool
