// What the host knows of each element kind: its record size and how an
// element of it is installed, updated, drawn and described. Each kind lives
// in a file pair of its own under kinds/; element_kinds.cpp lists them.
// Adding a kind is one file pair and one row there.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "records.h"

namespace host {

class GaugeHost;
class GaugeModule;
class Painter;
struct ElementState;
using Report = nlohmann::ordered_json;

struct ElementKind {
    std::uint32_t id;
    const char* name;
    std::size_t record_size; // 0 for a kind the host does not know

    // Each step may be null: the kind has nothing to do there.
    // list_install: what the host lends the element (image record, text buffer).
    void (*install)(GaugeHost& host, panel::ElementHeader& element);
    // list_update: refreshes the element's variables and calls its callbacks.
    void (*update)(GaugeHost& host, panel::ElementHeader& element, ElementState& state);
    // What the element shows for the state of the host's last update.
    void (*draw)(Painter& painter, const panel::ElementHeader& element, const ElementState& state);
    // The record's own fields, after the header's, and the bitmaps it may show.
    void (*describe)(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
                     Report& bitmaps);
    // What the element shows after an update.
    void (*describe_state)(const GaugeModule& module, const panel::ElementHeader& element,
                           const ElementState& state, Report& entry);
};

// The kind with this id; for an unknown id, a kind named "unknown" with no
// record size and no steps.
const ElementKind& element_kind(std::uint32_t id);

template <class Record> Record& element_as(panel::ElementHeader* element) {
    return *reinterpret_cast<Record*>(element);
}
template <class Record> Record& element_as(panel::ElementHeader& element) {
    return reinterpret_cast<Record&>(element);
}
template <class Record> const Record& element_as(const panel::ElementHeader& element) {
    return reinterpret_cast<const Record&>(element);
}

} // namespace host
