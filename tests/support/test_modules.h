// Where the tests find the built modules, and a module loaded under a host.
#pragma once

#include <float.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "errors.h"
#include "gauge_host.h"
#include "gauge_module.h"

namespace host {
// Readable failure messages for the host's call log.
inline void PrintTo(const HostCall& call, std::ostream* out) {
    *out << to_string(call);
}
} // namespace host

namespace test {

enum class Build { release, checked };

inline const char* build_name(Build build) {
    return build == Build::release ? "release" : "checked";
}

std::filesystem::path module_file(std::string_view file_name, Build build = Build::release);
std::filesystem::path fixture_file(std::string_view file_name);
// A file in the temporary folder that no other test process uses.
std::filesystem::path scratch_file(std::string_view name);

// A test-only module built like the project's own, in either build.
std::filesystem::path fixture_module(std::string_view file_name, Build build = Build::release);

using host::LoadedGauge;

// The message of the Error that `call` throws, or "(no error)": for checking
// that a call fails with a given reason.
template <class Error = host::HostError, class Call> std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// The element at a path of list indices below the root: {} is the root,
// {1} the second element of the root's list, {2, 0} the first of its list.
panel::ElementHeader* element_at(const host::GaugeModule& module, std::initializer_list<int> path);

template <class Record>
Record& element_at(const host::GaugeModule& module, std::initializer_list<int> path) {
    return *reinterpret_cast<Record*>(element_at(module, path));
}

// The module carries bitmap `id` (language 1033) as an uncompressed
// 8-bit palettised image of this size.
testing::AssertionResult has_bitmap(const host::GaugeModule& module, std::int32_t id,
                                    std::int32_t width, std::int32_t height);

// The x87 unit set to single precision for the scope, as a host may leave
// it; restored after. The modules' arithmetic must not depend on it.
class SinglePrecisionX87 {
  public:
    SinglePrecisionX87() : saved_(_controlfp(0, 0)) { _controlfp(_PC_24, _MCW_PC); }
    ~SinglePrecisionX87() { _controlfp(saved_, _MCW_PC); }
    SinglePrecisionX87(const SinglePrecisionX87&) = delete;
    SinglePrecisionX87& operator=(const SinglePrecisionX87&) = delete;

  private:
    unsigned saved_;
};

// Empty where the x87 unit in single precision behaves as the hardware does
// (results of arithmetic are rounded, loaded doubles are not); otherwise why
// not. A user-mode emulator differs: tests that rely on the hardware's
// behaviour skip with this reason there.
std::string x87_single_precision_unlike_hardware();

} // namespace test
