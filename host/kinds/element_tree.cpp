/*
 * Copies a module's element tree into a flat vector, depth first, checking each pointer before
 * reading through it. In the walk, `add` lists and checks one element, and `visit` follows the
 * list of an element already added, calling `add` and then itself for each child. Limits on list
 * length, element count and depth make the walk end on any input. A failed check throws
 * ModuleFault and leaves `nodes` partly filled.
 */
#include "element_tree.h"

#include <algorithm>
#include <cstring>

#include "element_kinds.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"

namespace host {

namespace {

// The terminating null must be among the first 256 entries, so a list holds at most 255 elements.
constexpr std::size_t kMaxListLength = 256;
// Tested before an element is added: 1024 elements pass and the next one throws.
constexpr std::size_t kMaxElements = 1024;
// Also bounds the recursion of `visit`; with the root at 0, an element at depth 32 is still
// accepted.
constexpr int kMaxDepth = 32;

} // namespace

std::size_t element_record_size(std::uint32_t kind) {
    return element_kind(kind).record_size;
}

const char* element_kind_name(std::uint32_t kind) {
    return element_kind(kind).name;
}

std::string describe_element(const panel::ElementHeader& element) {
    return std::string(element_kind_name(element.kind)) + " at (" +
           std::to_string(element.position.x) + ", " + std::to_string(element.position.y) + ")";
}

void read_element_record(const GaugeModule& module, const panel::ElementHeader* element,
                         ElementRecord& record) {
    // The header has to lie inside the module before its kind can be read, and the kind has to be
    // known before the full size can be checked; hence two range checks.
    if (!module.contains(element, sizeof *element))
        throw ModuleFault("an element at " + hex(element) + " lies outside the module");
    // The header is read once, its kind word with it: the size checked is
    // the size copied.
    std::memcpy(&record.header, element, sizeof record.header);
    const std::uint32_t kind = record.header.kind;
    const std::size_t size = element_record_size(kind);
    if (size == 0)
        throw ModuleFault("the element at " + hex(element) + " has the unknown kind " +
                          std::to_string(kind));
    if (!module.contains(element, size))
        throw ModuleFault("the " + describe_element(record.header) +
                          " runs past the end of the module");
    if (!module.writable(element, size))
        throw ModuleFault("the " + describe_element(record.header) +
                          " lies in read-only memory, where the host cannot write its fields");
    // Copies what follows the header. The header from the first read stays, so a kind word that
    // the module changes in between cannot disagree with the size used here.
    std::memcpy(reinterpret_cast<char*>(&record) + sizeof record.header,
                reinterpret_cast<const char*>(element) + sizeof record.header,
                size - sizeof record.header);
}

std::vector<TreeNode> walk_element_tree(const GaugeModule& module, panel::ElementHeader* root) {
    std::vector<TreeNode> nodes;
    walk_element_tree(module, root, nodes);
    return nodes;
}

void walk_element_tree(const GaugeModule& module, panel::ElementHeader* root,
                       std::vector<TreeNode>& nodes) {
    nodes.clear();
    // Few elements: a search of the nodes found so far beats a set's
    // allocations. Each element is read and checked as it is reached and
    // listed before its own list is followed.
    auto seen = [&](const panel::ElementHeader* element) {
        // The last node is the element just added, so it is left out; with it, each element would
        // match itself.
        return std::any_of(nodes.begin(), nodes.end() - 1,
                           [&](const TreeNode& node) { return node.element == element; });
    };

    // `where` describes the pointer, for a message.
    auto add = [&](panel::ElementHeader* element, int depth, auto where) {
        if (!module.contains(element, sizeof(panel::ElementHeader)))
            throw ModuleFault(where() + " points to " + hex(element) + ", outside the module");
        if (nodes.size() >= kMaxElements)
            throw ModuleFault("the element tree has more than " + std::to_string(kMaxElements) +
                              " elements");
        if (depth > kMaxDepth)
            throw ModuleFault("the element tree is deeper than " + std::to_string(kMaxDepth) +
                              " levels");
        // This reference holds until the next `emplace_back`, which may move the nodes.
        TreeNode& node = nodes.emplace_back(element, depth);
        // Comes before the `seen` test because the message there describes the element from its
        // copied record.
        read_element_record(module, element, node.record);
        if (seen(element))
            throw ModuleFault(describe_element(node.checked()) +
                              " is reached twice: the element lists form a cycle or share it");
    };

    // Takes an index rather than a reference, since adding children can reallocate `nodes`. `list`
    // stays valid through that because it points to the module's memory.
    auto visit = [&](auto& self, std::size_t index) -> void {
        // Read from the copy: the list the walk follows is the one it checked.
        panel::ElementHeader** list = nodes[index].record.header.element_list;
        const int depth = nodes[index].depth;
        if (!list)
            return;
        // Described only for a message: most walks find nothing wrong.
        auto owner = [&] { return describe_element(nodes[index].checked()); };
        for (std::size_t i = 0;; ++i) {
            if (i == kMaxListLength)
                throw ModuleFault("the element list of " + owner() + " does not end within " +
                                  std::to_string(kMaxListLength) + " entries");
            // Each slot is checked before it is read, as the list's length is unknown until its
            // null is found.
            if (!module.contains(&list[i], sizeof list[i]))
                throw ModuleFault("the element list of " + owner() + " runs outside the module");
            panel::ElementHeader* child = list[i];
            if (!child)
                break;
            add(child, depth + 1, [&] {
                return "entry " + std::to_string(i) + " of the element list of " + owner();
            });
            // The child just added is the last node, and its whole subtree is listed before the
            // next entry of this list.
            self(self, nodes.size() - 1);
        }
    };

    add(root, 0, [] { return std::string("the root"); });
    visit(visit, 0);
}

} // namespace host
