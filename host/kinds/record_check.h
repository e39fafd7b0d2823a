// Checks of a module's records against the module's image. The host follows
// a pointer from a module only after one of these has shown that what it
// points to lies whole inside the module, and writes only into records that
// lie in the module's writable memory.
#pragma once

#include <vector>

#include "element_tree.h"
#include "records.h"

namespace host {

class GaugeModule;

// Throws ModuleFault unless a callback the element names, if any, is code of
// the module.
void check_callback(const GaugeModule& module, const void* callback,
                    const panel::ElementHeader& element);

// Checks the gauge header before the host calls one of its routines: they
// must still be code of the module.
void check_header(const GaugeModule& module);

// Checks one element's copy, as a walk made it: its failure list, callbacks
// and the fields of its kind. Throws ModuleFault for the first fault found.
void check_element(const GaugeModule& module, TreeNode& node);

// Checks everything the host reads after module code has run: the root
// variable, the element tree, every element's callbacks, needle table,
// failure list and text size, each in the copy the walk made of its record.
// Throws ModuleFault for the first fault found. The tree is walked into
// `nodes`, whose room the caller keeps: this runs after every call into the
// module.
void check_records(const GaugeModule& module, std::vector<TreeNode>& nodes);

} // namespace host
