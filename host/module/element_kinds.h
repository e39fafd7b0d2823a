// What the host knows of each element kind: its record size and how an
// element of it is installed, updated, drawn and described. Each kind lives
// in a file pair of its own under kinds/; element_kinds.cpp lists them.
// Adding a kind is one file pair and one row there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records.h"

namespace host {

class GaugeHost;
class GaugeModule;
class Painter;
struct ElementState;
struct TreeNode;
using Report = nlohmann::ordered_json;

// Where an element bounds the value of a variable it follows, so that a
// tool can offer the values that mean something: a needle's dial, a
// slider's travel up and down its face.
enum class ValueTravel { free, dial, vertical_slide };

// A callback of an element and the variables the host refreshes before it
// calls it; without a callback the element shows its first variable's value.
struct ElementBinding {
    panel::ModuleVar* vars = nullptr;
    int var_count = 0;
    panel::ElementCallback callback = nullptr;     // handed the first variable
    panel::StringCallback text_callback = nullptr; // handed the first variable's value
    ValueTravel travel = ValueTravel::free;

    const void* callback_address() const {
        return callback ? reinterpret_cast<const void*>(callback)
                        : reinterpret_cast<const void*>(text_callback);
    }
};

struct ElementBindings {
    std::array<ElementBinding, 2> items{};
    std::size_t count = 0;

    const ElementBinding* begin() const { return items.data(); }
    const ElementBinding* end() const { return items.data() + count; }
};

// Bytes of a record or a row: where they start and how many.
struct ByteRange {
    std::size_t offset;
    std::size_t size;
};

// Rows of module data that an element's record points to, besides the lists
// every element has: a needle's table.
struct ElementTable {
    const char* name; // "needle table"
    const void* rows;
    std::size_t row_size;
    std::uint32_t row_count;
    // The bytes of each row that the module fills; the rest are the host's,
    // 0 as the module is loaded.
    std::span<const ByteRange> module_bytes;
};

// A bitmap an element copies whole, and how far from its placement.
struct ElementBlit {
    std::int32_t bitmap_id;
    panel::Point shift;
};

struct ElementKind {
    std::uint32_t id;
    const char* name;
    std::size_t record_size; // 0 for a kind the host does not know
    // The host lends an element of this kind an image record at install,
    // which the module may read: the kind of a gauge's root, its background.
    bool lent_image_record = false;

    // Each step may be null: the kind has nothing to do there. Steps read the
    // record as the host checked it (the node's copy, or `element`, which is
    // that copy) and write only into the module's record at the node's address.
    // list_install: what the host lends the element (image record, text buffer).
    void (*install)(GaugeHost& host, const TreeNode& node);
    // list_update: refreshes the element's variables and calls its callbacks.
    void (*update)(GaugeHost& host, const TreeNode& node, ElementState& state);
    // What the element shows for the state of the host's last update.
    void (*draw)(Painter& painter, const TreeNode& node, const ElementState& state);
    // The record's own fields, after the header's, and the bitmaps it may show.
    void (*describe)(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
                     Report& bitmaps);
    // What the element shows after an update.
    void (*describe_state)(const GaugeModule& module, const panel::ElementHeader& element,
                           const ElementState& state, Report& entry);
    // Checks of the record's own fields that the host reads (a table's length,
    // a text's size); throws ModuleFault.
    void (*check)(const GaugeModule& module, const panel::ElementHeader& element);
    // The element's callbacks and their variables, in the order of its update.
    ElementBindings (*bindings)(panel::ElementHeader& element);
    // The bitmap the element shows, were it copied without turning, for the
    // state of the host's last update; null: the kind copies no bitmap.
    std::optional<ElementBlit> (*blit)(const panel::ElementHeader& element,
                                       const ElementState& state);
    // Why the element cannot show what its bounded callback gave for the
    // state of the host's last update; null while it can, or when the kind
    // bounds no callback.
    std::optional<std::string> (*beyond_bounds)(const GaugeModule& module,
                                                const panel::ElementHeader& element,
                                                const ElementState& state);
    // The rows of module data the record points to, once `check` passed.
    std::optional<ElementTable> (*table)(const panel::ElementHeader& element);
    // What the contract asks of the record's own fields beyond what the host
    // needs to read it (a string's bitmap id, an icon's state count): one
    // line for each field it breaks.
    std::vector<std::string> (*contract_problems)(const panel::ElementHeader& element);
    // Every bitmap the element may show, the first being the one it shows
    // in its first state; empty for a kind that shows none.
    std::vector<std::int32_t> (*bitmap_ids)(const panel::ElementHeader& element);
};

// A blit step: the element's own bitmap where it is placed.
std::optional<ElementBlit> own_bitmap(const panel::ElementHeader& element, const ElementState&);
// A bitmap_ids step: the element's own bitmap.
std::vector<std::int32_t> own_bitmap_id(const panel::ElementHeader& element);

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
