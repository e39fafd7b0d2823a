#include "test_modules.h"

namespace test {

std::filesystem::path module_file(std::string_view file_name, Build build) {
    return std::filesystem::path(build == Build::release ? MODULE_DIR : CHECKED_MODULE_DIR) /
           file_name;
}

std::filesystem::path fixture_file(std::string_view file_name) {
    return std::filesystem::path(FIXTURE_DIR) / file_name;
}

panel::ElementHeader* element_at(const host::GaugeModule& module, std::initializer_list<int> path) {
    panel::ElementHeader* element = &module.root()->header;
    for (int index : path)
        element = element->element_list[index];
    return element;
}

} // namespace test
