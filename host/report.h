// What the host can say about a module's records, as nlohmann::ordered_json
// documents (members in the order they are set): the element kinds describe
// their records with these, and the tool prints them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "records.h"

namespace host {

class GaugeModule;

using Report = nlohmann::ordered_json;

Report pair_of(std::int32_t a, std::int32_t b);
Report box_of(const panel::Box& box);
// A function of the module as "+offset" from its load address, or null.
Report code_address(const GaugeModule& module, const void* function);
// Data of the module as "+offset" from its load address, data elsewhere as
// its address, or null.
Report data_address(const GaugeModule& module, const void* data);
// The bitmap's id with its size, depth, compression, palette and languages,
// or a null size when the module lacks it.
Report bitmap_entry(const GaugeModule& module, std::int32_t id);
Report variable_tokens(std::initializer_list<const panel::ModuleVar*> vars);

} // namespace host
