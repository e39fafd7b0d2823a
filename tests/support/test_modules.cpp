#include "test_modules.h"

namespace test {

std::filesystem::path module_file(std::string_view file_name, Build build) {
    return std::filesystem::path(build == Build::release ? MODULE_DIR : CHECKED_MODULE_DIR) /
           file_name;
}

std::filesystem::path fixture_file(std::string_view file_name) {
    return std::filesystem::path(FIXTURE_DIR) / file_name;
}

std::filesystem::path scratch_file(std::string_view name) {
    std::string file = "gauge-tests-";
    file += std::to_string(GetCurrentProcessId());
    file += '-';
    file += name;
    return std::filesystem::temp_directory_path() / file;
}

std::filesystem::path fixture_module(std::string_view file_name, Build build) {
    const auto dir = std::filesystem::path(FIXTURE_DIR);
    return (build == Build::release ? dir : dir / "checked") / file_name;
}

panel::ElementHeader* element_at(const host::GaugeModule& module, std::initializer_list<int> path) {
    panel::ElementHeader* element = &module.root()->header;
    for (int index : path)
        element = element->element_list[index];
    return element;
}

static_assert(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) == 1033);

testing::AssertionResult has_bitmap(const host::GaugeModule& module, std::int32_t id,
                                    std::int32_t width, std::int32_t height) {
    const auto bitmap = module.bitmap_resource(id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!bitmap)
        return testing::AssertionFailure() << "no bitmap " << id << " in language 1033";
    if (bitmap->width != width || bitmap->height != height)
        return testing::AssertionFailure()
               << "bitmap " << id << " is " << bitmap->width << " x " << bitmap->height << ", not "
               << width << " x " << height;
    if (bitmap->bits_per_pixel != 8 || bitmap->compression != BI_RGB ||
        (bitmap->colours_used != 0 && bitmap->colours_used != 256))
        return testing::AssertionFailure()
               << "bitmap " << id << " has " << bitmap->bits_per_pixel
               << " bits per pixel, compression " << bitmap->compression;
    return testing::AssertionSuccess();
}

} // namespace test
