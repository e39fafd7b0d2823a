/*
 * Builds the paths by which tests find modules, fixtures and scratch files, looks into a loaded
 * module's element tree and bitmaps, and probes the x87 unit. The path functions only join names
 * and touch no file. The x87 probe runs two small assembly helpers under SinglePrecisionX87 and
 * turns their results into a reason to skip, or an empty string.
 */
#include "test_modules.h"

#include <cstdint>

#include "errors.h"
#include "guard.h"

namespace test {

std::filesystem::path module_file(std::string_view file_name, Build build) {
    return std::filesystem::path(build == Build::release ? MODULE_DIR : CHECKED_MODULE_DIR) /
           file_name;
}

std::filesystem::path fixture_file(std::string_view file_name) {
    return std::filesystem::path(FIXTURE_DIR) / file_name;
}

// The process id keeps parallel test processes apart; within one process the same name gives the
// same path, so callers must vary it.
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

// Each index must exist in the list it is applied to, as nothing here checks it; an empty path
// returns the root's header.
panel::ElementHeader* element_at(const host::GaugeModule& module, std::initializer_list<int> path) {
    panel::ElementHeader* element = &module.root()->header;
    for (int index : path)
        element = element->element_list[index];
    return element;
}

// Sublanguage 1 shifted left by 10, plus primary language 9: 1024 + 9 = 1033, the number the
// failure text prints.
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
    // In an 8-bit bitmap header, a colour count of 0 means the full palette of 256.
    if (bitmap->bits_per_pixel != 8 || bitmap->compression != BI_RGB ||
        (bitmap->colours_used != 0 && bitmap->colours_used != 256))
        return testing::AssertionFailure()
               << "bitmap " << id << " has " << bitmap->bits_per_pixel
               << " bits per pixel, compression " << bitmap->compression;
    return testing::AssertionSuccess();
}

namespace {

// Assembly with memory operands forces the division through the x87 unit at run time; plain C++
// could be folded or done in SSE, which ignores the x87 precision setting.
double x87_divide(double dividend, double divisor) {
    double quotient;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(quotient) : "m"(dividend), "m"(divisor));
    return quotient;
}

double x87_load_and_store(double value) {
    double stored;
    asm volatile("fldl %1\n\tfstpl %0" : "=m"(stored) : "m"(value));
    return stored;
}

} // namespace

std::string x87_single_precision_unlike_hardware() {
    double third, eight_tenths;
    {
        // The scope ends before the comparisons, so they run with the caller's precision restored.
        SinglePrecisionX87 x87;
        third = x87_divide(1.0, 3.0);
        eight_tenths = x87_load_and_store(0.8);
    }
    // Rounded to 24 bits, a third is about 0.33333334, so equality with the double means the
    // setting had no effect.
    if (third == 1.0 / 3.0)
        return "the x87 unit here ignores single precision in arithmetic (an emulator, not the "
               "hardware), so single precision cannot be shown to change nothing";
    if (eight_tenths != 0.8)
        return "the x87 unit here rounds a double to single precision as it loads it (an "
               "emulator; the hardware rounds only results), so a callback's double result "
               "cannot be read exactly in single precision";
    return {};
}

} // namespace test
