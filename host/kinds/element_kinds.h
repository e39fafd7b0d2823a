// What the host knows of each element kind: its record, and how an element
// of it is checked, installed, updated, drawn and described. Each kind
// lives in a file pair of its own here; element_kinds.cpp lists them. The
// kind table is the one place that knows kinds: everything else asks it.
// Adding a kind is one file pair and one row there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "element_host.h"
#include "records.h"

namespace host {

class GaugeModule;
class Painter;
struct TreeNode;
using Report = nlohmann::ordered_json;

// The values of a variable that mean something to the element that follows
// it (a needle's dial, a slider's travel), and where they came from; with no
// bounds, only where the search for them ended.
struct ValueRange {
    std::optional<std::pair<double, double>> bounds; // low, high
    std::string source;
};

// A callback of an element and the variables the host refreshes before it
// calls it; without a callback the element shows its first variable's value.
struct ElementBinding {
    panel::ModuleVar* vars = nullptr;
    int var_count = 0;
    panel::ElementCallback callback = nullptr;     // handed the first variable
    panel::StringCallback text_callback = nullptr; // handed the first variable's value
    // The values of the first variable the element bounds; null where it
    // takes any.
    ValueRange (*range)(ElementHost& host, const TreeNode& node) = nullptr;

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

// Bytes of a record that the module sets; the others are the host's, to
// fill or to leave 0.
struct RecordField {
    std::size_t offset;
    std::size_t size;
    bool text = false; // the bytes past its terminating NUL are the host's
};
#define GAUGE_RECORD_FIELD(Record, member)                                                         \
    ::host::RecordField {                                                                          \
        offsetof(Record, member), sizeof(std::declval<Record&>().member)                           \
    }

// Offsets of a record's bytes (or a part's) that are the host's but not 0,
// and where they lie: the record itself (`part` empty) or a part of it
// elsewhere ("needle table row 3").
struct HostBytesSet {
    std::string part;
    std::vector<std::size_t> offsets;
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
    void (*install)(ElementHost& host, const TreeNode& node);
    // list_update: refreshes the element's variables and calls its callbacks.
    void (*update)(ElementHost& host, const TreeNode& node, ElementState& state);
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
    // The fields of the record the module sets past the header's.
    std::span<const RecordField> fields = {};
    // Parts of the record that lie elsewhere with bytes of the host's (a
    // needle's table rows), as the module holds them now.
    std::vector<HostBytesSet> (*parts_host_bytes)(const GaugeModule& module,
                                                  const panel::ElementHeader& element) = nullptr;
};

// A blit step: the element's own bitmap where it is placed.
std::optional<ElementBlit> own_bitmap(const panel::ElementHeader& element, const ElementState&);
// A bitmap_ids step: the element's own bitmap.
std::vector<std::int32_t> own_bitmap_id(const panel::ElementHeader& element);

// The kind with this id; for an unknown id, a kind named "unknown" with no
// record size and no steps.
const ElementKind& element_kind(std::uint32_t id);

// The offsets of the record's bytes (as `record` holds them, of the kind's
// record size) that are the host's but not 0.
std::vector<std::size_t> host_bytes_set(const panel::ElementHeader& element,
                                        const unsigned char* record);
// The same of any part's bytes, against the fields the module sets there.
std::vector<std::size_t> host_bytes_set(const unsigned char* bytes, std::size_t size,
                                        std::span<const RecordField> module_fields);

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
