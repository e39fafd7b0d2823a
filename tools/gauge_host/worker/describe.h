// What the far side reports about a module, reading its memory: its
// header, element tree, failure lists and mouse areas; the elements' values
// after an update; what a click hit.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gauge_host.h"
#include "hex.h"
#include "panel.h"
#include "protocol/values.h"
#include "report.h"

namespace gauge_tool {

using host::hex;
using host::Report;

// Stores the settings, installs the gauge and updates it once.
void start_gauge(host::GaugeHost& host, const Settings& settings);
// Stores the settings in the panel's store and starts every gauge of it.
void start_panel(host::Panel& panel, const Settings& settings);

// The element records as the module's data holds them before the host
// starts the gauge and fills its fields in them; none for records the host
// cannot walk, which starting the gauge reports.
using LoadedRecords = std::map<const panel::ElementHeader*, std::vector<unsigned char>>;
LoadedRecords loaded_records(const host::GaugeModule& module);

// Paths name elements by list indices below the root: "root", "root.2.0".
std::vector<std::string> element_paths(const std::vector<host::TreeNode>& nodes);
// The offsets of the bytes of an element record (as `record` holds it) that
// are the host's but not 0.
Report element_host_bytes_set(const panel::ElementHeader& element, const unsigned char* record);
// The same of a needle's table row, for the check of the host's bytes until
// it asks the kind table's parts_host_bytes.
Report needle_row_host_bytes_set(const panel::NeedlePoint& row);

// Besides what the records hold: which of the bytes that the module leaves
// to the host are not 0 in its data as loaded.
Report describe_module(host::GaugeHost& host, const LoadedRecords& loaded);
Report describe_state(host::GaugeHost& host);
// The point and what it hit; the events the click sent travel apart, as
// every request's effects do.
Report describe_click(host::GaugeHost& host, const host::ClickResult& click, int x, int y);

} // namespace gauge_tool
