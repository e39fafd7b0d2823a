#include "element_tree.h"

#include <algorithm>

#include "element_kinds.h"
#include "errors.h"
#include "gauge_module.h"
#include "hex.h"

namespace host {

namespace {

constexpr std::size_t kMaxListLength = 256;
constexpr std::size_t kMaxElements = 1024;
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

std::vector<TreeNode> walk_element_tree(const GaugeModule& module, panel::ElementHeader* root) {
    std::vector<TreeNode> nodes;
    // Few elements: a search of the list beats a tree's allocations.
    std::vector<const panel::ElementHeader*> seen;

    // `where` describes the pointer, for a message.
    auto check_element = [&](panel::ElementHeader* element, auto where) {
        if (!module.contains(element, sizeof(panel::ElementHeader)))
            throw ModuleFault(where() + " points to " + hex(element) + ", outside the module");
        const std::size_t size = element_record_size(element->kind);
        if (size == 0)
            throw ModuleFault("element " + hex(element) + " has the unknown kind " +
                              std::to_string(element->kind));
        if (!module.contains(element, size))
            throw ModuleFault(describe_element(*element) + " runs past the end of the module");
        if (std::find(seen.begin(), seen.end(), element) != seen.end())
            throw ModuleFault(describe_element(*element) +
                              " is reached twice: the element lists form a cycle or share it");
        seen.push_back(element);
        if (seen.size() > kMaxElements)
            throw ModuleFault("the element tree has more than " + std::to_string(kMaxElements) +
                              " elements");
    };

    auto visit = [&](auto& self, panel::ElementHeader* element, int depth) -> void {
        if (depth > kMaxDepth)
            throw ModuleFault("the element tree is deeper than " + std::to_string(kMaxDepth) +
                              " levels");
        nodes.push_back({element, depth});
        panel::ElementHeader** list = element->element_list;
        if (!list)
            return;
        // Described only for a message: most walks find nothing wrong.
        auto owner = [&] { return describe_element(*element); };
        for (std::size_t i = 0;; ++i) {
            if (i == kMaxListLength)
                throw ModuleFault("the element list of " + owner() + " does not end within " +
                                  std::to_string(kMaxListLength) + " entries");
            if (!module.contains(&list[i], sizeof list[i]))
                throw ModuleFault("the element list of " + owner() + " runs outside the module");
            panel::ElementHeader* child = list[i];
            if (!child)
                break;
            check_element(child, [&] {
                return "entry " + std::to_string(i) + " of the element list of " + owner();
            });
            self(self, child, depth + 1);
        }
    };

    check_element(root, [] { return std::string("the root"); });
    visit(visit, root, 0);
    return nodes;
}

} // namespace host
