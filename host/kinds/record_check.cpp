/*
 * Vets what a module's records point to before the host relies on them, throwing ModuleFault at
 * the first fault. check_records walks the tree into copies and hands each to check_element, which
 * checks the failure list, then the callbacks, then whatever the kind itself asks for.
 */
#include "record_check.h"

#include "element_tree.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"

namespace host {

namespace {

constexpr int kMaxFailureRecords = 64;

void check_failure_list(const GaugeModule& module, const panel::ElementHeader& element) {
    const panel::FailureRecord* list = element.failure_list;
    if (!list)
        return;
    // The list's length is known only from its closing record with key 0, so each record is shown
    // to lie in the module before its key is read. The closing record must be among the first
    // kMaxFailureRecords.
    for (int i = 0; i < kMaxFailureRecords; ++i) {
        if (!module.contains(list + i, sizeof *list))
            throw ModuleFault("the failure list of the " + describe_element(element) + " at " +
                              hex(list) + " runs outside the module");
        if (list[i].key == 0)
            return;
    }
    throw ModuleFault("the failure list of the " + describe_element(element) +
                      " does not end within " + std::to_string(kMaxFailureRecords) + " records");
}

} // namespace

// Checks the copy the walk made: the host reads the fields it checked.
void check_element(const GaugeModule& module, TreeNode& node) {
    panel::ElementHeader& element = node.record.header;
    check_failure_list(module, element);
    const ElementKind& kind = element_kind(element.kind);
    // A kind without bindings has no callbacks to check here.
    if (kind.bindings)
        for (const ElementBinding& binding : kind.bindings(element))
            check_callback(module, binding.callback_address(), element);
    if (kind.check)
        kind.check(module, element);
}

void check_callback(const GaugeModule& module, const void* callback,
                    const panel::ElementHeader& element) {
    // A null callback passes: it means the element names none.
    if (callback && !module.contains_code(callback))
        throw ModuleFault("the callback of the " + describe_element(element) + " at " +
                          hex(callback) + " is not code of the module");
}

void check_header(const GaugeModule& module) {
    if (std::string problem = module.header_problem(); !problem.empty())
        throw ModuleFault(problem);
}

void check_records(const GaugeModule& module, std::vector<TreeNode>& nodes) {
    // The walk must come first, since it fills the nodes checked below.
    walk_element_tree(module, &module.root()->header, nodes);
    for (TreeNode& node : nodes)
        check_element(module, node);
}

} // namespace host
