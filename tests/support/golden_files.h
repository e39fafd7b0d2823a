// Golden files: what `gauge-host info MODULE --json` says of each gauge's
// records, kept in tests/golden/ and compared with what the tool says now.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace test {

// The modules that have a golden file, and the file of each.
inline constexpr std::string_view kGoldenModules[] = {"ORV.Barowin.gau", "vd_epr.gau",
                                                      "vd_low_oil_press.gau", "kestrum.gau"};
std::filesystem::path golden_file(std::string_view module_file_name);

// The tool's report less what depends on the machine or the build: the
// module's path and the font GDI found are left out, and each address in the
// module ("+0x23B8") becomes "address N", numbered in order of first
// appearance, so that what is shared and what is distinct stays visible.
nlohmann::ordered_json golden_info(const std::string& info_json);

// JSON text as the golden files hold it: one member a line, arrays of
// numbers and strings on one line.
std::string golden_text(const nlohmann::ordered_json& value);

// One line for each value that differs: "/elements/1/position/0: 25 in the
// golden file, 26 now".
std::string golden_differences(const nlohmann::json& golden, const nlohmann::json& now);

} // namespace test
