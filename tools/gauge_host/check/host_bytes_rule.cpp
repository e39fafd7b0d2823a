// The bytes of the records that the host fills: a module that sets them
// sets what the host overwrites, or counts on what a host may not write.
#include <algorithm>

#include "describe.h"
#include "element_kinds.h"
#include "hex.h"
#include "record_check.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

// Joins an array of numbers from a report into text: 4 and 8 give "4, 8", and an empty array gives
// an empty text.
std::string offsets_text(const Report& offsets) {
    std::string text;
    for (const Report& offset : offsets)
        text += (text.empty() ? "" : ", ") + std::to_string(offset.get<std::size_t>());
    return text;
}

// The offsets of the bytes of a row that are neither the module's nor 0.
std::string host_bytes_text(const unsigned char* row, std::size_t size,
                            std::span<const host::ByteRange> module_bytes) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // Ranges are half-open: one with offset 4 and size 4 covers bytes 4 to 7, so byte 8 is the
        // host's unless another range holds it.
        const bool modules = std::any_of(module_bytes.begin(), module_bytes.end(), [&](auto range) {
            return i >= range.offset && i < range.offset + range.size;
        });
        if (!modules && row[i] != 0)
            text += (text.empty() ? "" : ", ") + std::to_string(i);
    }
    return text;
}

} // namespace

// Judges three places in turn: the import table's word, the record of each element, and the rows
// of each element's table. Without a loaded gauge it adds nothing.
void check_host_bytes(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    const host::GaugeModule& module = gauge->module;
    // Comes before the header test, so that this word is still told of when the header has a
    // problem.
    if (const std::uint32_t word = module.services_word_as_loaded(); word != 0)
        context.add("ImportTable", "the word at offset 4, where the host stores its table's "
                                   "address, holds " +
                                       host::hex(word, 8) + " in the module's data, not 0");
    if (!module.header_problem().empty())
        return;
    // Read before any of the gauge's routines runs, as the module set them.
    const LoadedRecords loaded = loaded_records(module);
    // If the walk faults, tree_of gives an empty list, so the loop below adds nothing.
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto found = loaded.find(nodes[i].element);
        if (found == loaded.end())
            continue;
        const panel::ElementHeader& element = nodes[i].checked();
        // Judges the bytes kept in loaded, not the live record, which the host may have filled
        // since.
        const Report set = element_host_bytes_set(element, found->second.data());
        if (!set.empty())
            context.add(places[i], "the record's bytes at offsets " + offsets_text(set) +
                                       " are the host's to fill, but the module's data holds "
                                       "other than 0 there");
        const auto table_of = host::element_kind(element.kind).table;
        // Not every kind has a table, and a kind that can have one may give none for this element,
        // hence two steps.
        const std::optional<host::ElementTable> table = table_of ? table_of(element) : std::nullopt;
        // The whole table must lie within the module before a row is read. Row 2 of 12-byte rows,
        // for example, starts at byte 24.
        if (!table || table->row_count == 0 ||
            !module.contains(table->rows, table->row_count * table->row_size))
            continue;
        const auto* rows = static_cast<const unsigned char*>(table->rows);
        for (std::uint32_t row = 0; row < table->row_count; ++row)
            if (const std::string set_bytes = host_bytes_text(rows + row * table->row_size,
                                                              table->row_size, table->module_bytes);
                !set_bytes.empty())
                context.add(places[i] + ", " + table->name + " row " + std::to_string(row),
                            "the row's bytes at offsets " + set_bytes +
                                " are the host's, but the module's data holds other than 0 there");
    }
}

} // namespace gauge_tool::check
