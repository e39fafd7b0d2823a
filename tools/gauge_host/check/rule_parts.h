// What the rules' functions share: the element tree and where an element
// is, a gauge started, the values and variables a sweep goes over; and the
// functions of the rules kept in files of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "element_tree.h"
#include "gauge_host.h"
#include "rules.h"

namespace gauge_tool::check {

// The tree as far as it can be walked; empty when it cannot.
std::vector<host::TreeNode> tree_of(host::GaugeModule& module, std::string* problem = nullptr);
// "root.1: needle at (100, 80), +0x3040": the element's path as `info`
// names it, then what and where it is.
std::string element_place(const host::GaugeModule& module, const host::TreeNode& node,
                          const std::string& path);
// Each node's place, in the order of the walk.
std::vector<std::string> element_places(const host::GaugeModule& module,
                                        const std::vector<host::TreeNode>& nodes);

// Starts the gauge and updates it once; false when that faults, which
// lifecycle.runs tells of.
bool started(host::GaugeHost& host);

// The registered mouse areas that have a handler; none when the gauge has
// no mouse list or one the host cannot read (mouse.list tells of it).
std::vector<host::MouseArea> handler_areas(const host::GaugeHost& host);

// The special values, then the level's count of seeded random ones.
std::vector<double> swept_values(const CheckOptions& options);
// Every variable the elements read or the module looks up.
std::vector<std::uint32_t> swept_tokens(host::GaugeHost& host);
// "variable 142 = nan".
std::string variable_place(std::uint32_t token, double value);

// Sets every swept variable to each of `values` in turn, updating the gauge
// after each (`after_update` sees it), then kills the gauge. Where a module
// fault stopped the sweep, that place ("variable 142 = nan") and the fault.
struct SweepFault {
    std::string place;
    std::string what;
};
std::optional<SweepFault>
sweep_updates(host::GaugeHost& host, const std::vector<double>& values,
              const std::function<void(std::uint32_t token, double value)>& after_update = {});

// What every element showed after the last update, bit for bit.
std::vector<std::string> shown(host::GaugeHost& host, const std::vector<host::TreeNode>& nodes);

// file: the exports and the words the contract fixes (file_rules.cpp).
void check_exports(RuleContext& context);
void check_other_exports(RuleContext& context);
void check_linkage_words(RuleContext& context);
void check_header_words(RuleContext& context);
void check_zero_words(RuleContext& context);
// records: the bytes that are the host's (host_bytes_rule.cpp); what the
// contract asks of the elements, the root's place and the version resource
// (contract_rules.cpp).
void check_host_bytes(RuleContext& context);
void check_elements(RuleContext& context);
void check_root_placement(RuleContext& context);
void check_version(RuleContext& context);
// lifecycle: the routines' host calls and what they read afresh
// (forwarding_rules.cpp), the entry point's thread notices
// (contract_rules.cpp).
void check_forwarding(RuleContext& context);
void check_rereading(RuleContext& context);
void check_entry_notices(RuleContext& context);
// callbacks: results within what the kind shows, texts that end
// (result_rules.cpp), and a stack aligned to 4 bytes only (stack_rule.cpp).
void check_ranges(RuleContext& context);
void check_text_ends(RuleContext& context);
void check_stack_alignment(RuleContext& context);

} // namespace gauge_tool::check
