// The bytes of the records that the host fills: a module that sets them
// sets what the host overwrites, or counts on what a host may not write.
#include "describe.h"
#include "element_kinds.h"
#include "record_check.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

std::string offsets_text(const Report& offsets) {
    std::string text;
    for (const Report& offset : offsets)
        text += (text.empty() ? "" : ", ") + std::to_string(offset.get<std::size_t>());
    return text;
}

} // namespace

void check_host_bytes(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    const host::GaugeModule& module = gauge->module;
    // Read before any of the gauge's routines runs, as the module set them.
    const LoadedRecords loaded = loaded_records(module);
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto found = loaded.find(nodes[i].element);
        if (found == loaded.end())
            continue;
        const Report set = element_host_bytes_set(nodes[i].checked(), found->second.data());
        if (!set.empty())
            context.add(places[i], "the record's bytes at offsets " + offsets_text(set) +
                                       " are the host's to fill, but the module's data holds "
                                       "other than 0 there");
        if (nodes[i].checked().kind != panel::kNeedle)
            continue;
        const auto& needle = nodes[i].record.needle;
        if (needle.row_count == 0 ||
            !module.contains(needle.table, needle.row_count * sizeof *needle.table))
            continue;
        for (std::uint32_t row = 0; row < needle.row_count; ++row)
            if (const Report row_set = needle_row_host_bytes_set(needle.table[row]);
                !row_set.empty())
                context.add(places[i] + ", needle table row " + std::to_string(row),
                            "the row's bytes at offsets " + offsets_text(row_set) +
                                " are the host's, but the module's data holds other than 0 there");
    }
}

} // namespace gauge_tool::check
