// Walking a module's element tree. The records come from the module, so the
// walk trusts nothing: every pointer must lie inside the module, every kind
// must be known, every list must end and no element may be reached twice.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "records.h"

namespace host {

class GaugeModule;

struct TreeNode {
    panel::ElementHeader* element;
    int depth; // 0 for the root
};

// The size of an element record of this kind, or 0 for an unknown kind.
std::size_t element_record_size(std::uint32_t kind);
const char* element_kind_name(std::uint32_t kind);
// "needle at (168, 181)", for messages.
std::string describe_element(const panel::ElementHeader& element);

// Throws ModuleFault unless the element's record, of the size its kind word
// gives, lies inside the module in writable memory.
void check_element_record(const GaugeModule& module, const panel::ElementHeader* element);

// The elements below `root`, each before the elements of its list, lists in
// order, each record checked as check_element_record does. Throws
// ModuleFault for a tree it cannot walk.
std::vector<TreeNode> walk_element_tree(const GaugeModule& module, panel::ElementHeader* root);
// The same into `nodes`, whose room is kept: a walk every frame allocates
// nothing once the vector has grown to the tree's size.
void walk_element_tree(const GaugeModule& module, panel::ElementHeader* root,
                       std::vector<TreeNode>& nodes);

} // namespace host
