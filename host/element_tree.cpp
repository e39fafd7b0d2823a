/*
 * Flattens the element lists in a module's memory into a vector of checked nodes that the host can
 * loop over. A pointer is tested against the module's range before it is followed, then its record
 * is tested for kind, size and writability before the element is listed. Lists are followed depth
 * first, and a broken rule ends the walk with a ModuleFault that says where. Sizes and names come
 * from the element kind table, so no kind is treated specially here.
 */
#include "element_tree.h"

#include <algorithm>

#include "element_kinds.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"

namespace host {

namespace {

// The terminating null must stand at index 255 or lower: index 256 throws before it is read, so a
// list holds at most 255 elements.
constexpr std::size_t kMaxListLength = 256;
// Counts the root as well. The test runs before an element is added, so the 1024th is accepted and
// the 1025th throws.
constexpr std::size_t kMaxElements = 1024;
// Bounds the recursion of the walk. The root has depth 0, so a child at depth 32 is accepted and
// one at 33 throws.
constexpr int kMaxDepth = 32;

} // namespace

std::size_t element_record_size(std::uint32_t kind) {
    return element_kind(kind).record_size;
}

const char* element_kind_name(std::uint32_t kind) {
    return element_kind(kind).name;
}

// Reads the header, so the caller must already know that it lies inside the module.
std::string describe_element(const panel::ElementHeader& element) {
    return std::string(element_kind_name(element.kind)) + " at (" +
           std::to_string(element.position.x) + ", " + std::to_string(element.position.y) + ")";
}

void check_element_record(const GaugeModule& module, const panel::ElementHeader* element) {
    if (!module.contains(element, sizeof *element))
        throw ModuleFault("an element at " + hex(element) + " lies outside the module");
    // The kind can be read only now that the header is known to be inside the module. The full
    // record may be longer than the header, hence the second range test.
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

std::vector<TreeNode> walk_element_tree(const GaugeModule& module, panel::ElementHeader* root) {
    std::vector<TreeNode> nodes;
    walk_element_tree(module, root, nodes);
    return nodes;
}

void walk_element_tree(const GaugeModule& module, panel::ElementHeader* root,
                       std::vector<TreeNode>& nodes) {
    // After a throw the vector holds the nodes found up to then, not a whole tree.
    nodes.clear();
    // Few elements: a search of the nodes found so far beats a set's
    // allocations. Each element is checked as it is reached and listed
    // before its own list is followed.
    auto seen = [&](const panel::ElementHeader* element) {
        return std::any_of(nodes.begin(), nodes.end(),
                           [&](const TreeNode& node) { return node.element == element; });
    };

    // `where` describes the pointer, for a message.
    auto check_element = [&](panel::ElementHeader* element, auto where) {
        // check_element_record makes this test too, but here the message can say which list entry
        // held the pointer.
        if (!module.contains(element, sizeof(panel::ElementHeader)))
            throw ModuleFault(where() + " points to " + hex(element) + ", outside the module");
        check_element_record(module, element);
        if (seen(element))
            throw ModuleFault(describe_element(*element) +
                              " is reached twice: the element lists form a cycle or share it");
        if (nodes.size() >= kMaxElements)
            throw ModuleFault("the element tree has more than " + std::to_string(kMaxElements) +
                              " elements");
    };

    auto visit = [&](auto& self, panel::ElementHeader* element, int depth) -> void {
        panel::ElementHeader** list = element->element_list;
        if (!list)
            return;
        // Described only for a message: most walks find nothing wrong.
        auto owner = [&] { return describe_element(*element); };
        for (std::size_t i = 0;; ++i) {
            if (i == kMaxListLength)
                throw ModuleFault("the element list of " + owner() + " does not end within " +
                                  std::to_string(kMaxListLength) + " entries");
            // The length is unknown until the null is found, so each slot is tested just before it
            // is read.
            if (!module.contains(&list[i], sizeof list[i]))
                throw ModuleFault("the element list of " + owner() + " runs outside the module");
            panel::ElementHeader* child = list[i];
            if (!child)
                break;
            check_element(child, [&] {
                return "entry " + std::to_string(i) + " of the element list of " + owner();
            });
            if (depth + 1 > kMaxDepth)
                throw ModuleFault("the element tree is deeper than " + std::to_string(kMaxDepth) +
                                  " levels");
            // Listed before the recursion, so that a descendant pointing back to this child is
            // found by seen().
            nodes.push_back({child, depth + 1});
            self(self, child, depth + 1);
        }
    };

    check_element(root, [] { return std::string("the root"); });
    nodes.push_back({root, 0});
    visit(visit, root, 0);
}

} // namespace host
