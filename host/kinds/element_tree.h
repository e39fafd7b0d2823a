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

// An element record as the host read it, once: the walk copies each record
// out of the module and checks the copy, so that what the host uses is what
// it checked, whatever the module writes there later.
union ElementRecord {
    panel::ElementHeader header;
    panel::StaticImageElement static_image;
    panel::NeedleElement needle;
    panel::StringElement string;
    panel::SliderElement slider;
    panel::IconElement icon;
};

struct TreeNode {
    // The record is left for the walk to fill: clearing it first would cost
    // as much as the copy, on every walk.
    TreeNode(panel::ElementHeader* element, int depth) : element(element), depth(depth) {}

    // Where the record lies in the module: the host writes the fields it
    // fills there, hands its variables to callbacks and keeps state by it.
    panel::ElementHeader* element;
    int depth; // 0 for the root
    // The record as checked; the host reads its fields here.
    ElementRecord record;
    const panel::ElementHeader& checked() const { return record.header; }
};

// The size of an element record of this kind, or 0 for an unknown kind.
std::size_t element_record_size(std::uint32_t kind);
const char* element_kind_name(std::uint32_t kind);
// "needle at (168, 181)", for messages.
std::string describe_element(const panel::ElementHeader& element);

// Copies the element's record into `record` and checks it: throws ModuleFault
// unless the record, of the size its kind word gives, lies inside the module
// in writable memory.
void read_element_record(const GaugeModule& module, const panel::ElementHeader* element,
                         ElementRecord& record);

// The elements below `root`, each before the elements of its list, lists in
// order, each record read and checked as read_element_record does. Throws
// ModuleFault for a tree it cannot walk.
std::vector<TreeNode> walk_element_tree(const GaugeModule& module, panel::ElementHeader* root);
// The same into `nodes`, whose room is kept: a walk every frame allocates
// nothing once the vector has grown to the tree's size.
void walk_element_tree(const GaugeModule& module, panel::ElementHeader* root,
                       std::vector<TreeNode>& nodes);

} // namespace host
