/*
 * Checks the records that a gauge module keeps in its own memory and throws ModuleFault at the
 * first that breaks a rule. check_records walks the element tree and then checks node by node:
 * first that the record itself lies in the module, then its failure list, then what its kind adds,
 * such as callbacks and tables. That order matters, since each later check reads fields that the
 * first has shown to be readable.
 */
#include "record_check.h"

#include "element_tree.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"

namespace host {

namespace {

// As many as the host's readers accept.
constexpr std::uint32_t kMaxNeedleRows = 4096;
// The terminating record counts towards this limit, so a list holds at most 63 records before its
// end.
constexpr int kMaxFailureRecords = 64;
constexpr std::uint32_t kMaxCharacterCount = 4096;

// A null callback passes; any other must point at code within the module.
void check_callback(const GaugeModule& module, const void* callback,
                    const panel::ElementHeader& element) {
    if (callback && !module.contains_code(callback))
        throw ModuleFault("the callback of the " + describe_element(element) + " at " +
                          hex(callback) + " is not code of the module");
}

void check_needle_table(const GaugeModule& module, const panel::NeedleElement& needle) {
    if (needle.row_count > kMaxNeedleRows)
        throw ModuleFault("the " + describe_element(needle.header) + " has " +
                          std::to_string(needle.row_count) + " table rows, more than " +
                          std::to_string(kMaxNeedleRows));
    // The row limit above keeps this product small enough not to wrap. With no rows the table
    // pointer is not looked at, so it may hold anything.
    if (needle.row_count > 0 &&
        !module.contains(needle.table, needle.row_count * sizeof(panel::NeedlePoint)))
        throw ModuleFault("the needle table of the " + describe_element(needle.header) + " at " +
                          hex(needle.table) + " lies outside the module");
}

void check_failure_list(const GaugeModule& module, const panel::ElementHeader& element) {
    const panel::FailureRecord* list = element.failure_list;
    if (!list)
        return;
    // Each record is shown to lie in the module before its key is read, so a list without an end
    // stops at the module's edge or at the limit. A key of 0 ends the list.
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

void check_element(const GaugeModule& module, panel::ElementHeader* element) {
    check_element_record(module, element);
    check_failure_list(module, *element);
    switch (element->kind) {
    case panel::kNeedle: {
        const auto& needle = element_as<panel::NeedleElement>(element);
        check_callback(module, reinterpret_cast<const void*>(needle.callback), *element);
        check_needle_table(module, needle);
        break;
    }
    case panel::kString: {
        const auto& text = element_as<panel::StringElement>(element);
        check_callback(module, reinterpret_cast<const void*>(text.callback), *element);
        if (text.character_count > kMaxCharacterCount)
            throw ModuleFault("the " + describe_element(*element) + " asks for " +
                              std::to_string(text.character_count) + " characters");
        break;
    }
    case panel::kSlider: {
        const auto& slider = element_as<panel::SliderElement>(element);
        check_callback(module, reinterpret_cast<const void*>(slider.x.callback), *element);
        check_callback(module, reinterpret_cast<const void*>(slider.y.callback), *element);
        break;
    }
    case panel::kIcon:
        check_callback(
            module, reinterpret_cast<const void*>(element_as<panel::IconElement>(element).callback),
            *element);
        break;
    default:
        break;
    }
}

} // namespace

// The checks widen step by step: the common header must lie in the module before its kind can be
// read, the kind gives the full record size, and only then can the whole record be tested for
// bounds and for being writable.
void check_element_record(const GaugeModule& module, const panel::ElementHeader* element) {
    if (!module.contains(element, sizeof *element))
        throw ModuleFault("an element at " + hex(element) + " lies outside the module");
    const std::size_t size = element_record_size(element->kind);
    if (size == 0)
        throw ModuleFault("the element at " + hex(element) + " has the unknown kind " +
                          std::to_string(element->kind));
    if (!module.contains(element, size))
        throw ModuleFault("the " + describe_element(*element) + " runs past the end of the module");
    if (!module.writable(element, size))
        throw ModuleFault("the " + describe_element(*element) +
                          " lies in read-only memory, where the host cannot write its fields");
}

void check_header(const GaugeModule& module) {
    if (std::string problem = module.header_problem(); !problem.empty())
        throw ModuleFault(problem);
}

// The walk finishes before any node is checked in detail, and `nodes` keeps its result for the
// caller.
void check_records(const GaugeModule& module, std::vector<TreeNode>& nodes) {
    walk_element_tree(module, &module.root()->header, nodes);
    for (const TreeNode& node : nodes)
        check_element(module, node.element);
}

} // namespace host
