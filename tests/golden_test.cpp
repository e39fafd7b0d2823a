// Each gauge's records as `gauge-host info --json` reports them, compared
// with the gauge's golden file in tests/golden/, for the release and the
// checked build. After a deliberate change to what info reports, write the
// files again from the release modules and review their diff:
//
//     cmake --build --preset default --target golden_files
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "golden_files.h"
#include "test_modules.h"
#include "tool_runs.h"

using test::Build;

namespace {

class GoldenFile : public testing::TestWithParam<std::tuple<std::string_view, Build>> {};

INSTANTIATE_TEST_SUITE_P(Modules, GoldenFile,
                         testing::Combine(testing::ValuesIn(test::kGoldenModules),
                                          testing::Values(Build::release, Build::checked)),
                         [](const auto& info) {
                             std::string name(std::get<0>(info.param));
                             name = name.substr(0, name.find(".gau")) + "_" +
                                    test::build_name(std::get<1>(info.param));
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

TEST_P(GoldenFile, InfoReportsWhatTheGoldenFileHolds) {
    const auto [module, build] = GetParam();
    const test::ToolRun run =
        test::run_tool({"info", test::module_file(module, build).string(), "--json"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    const nlohmann::json now = test::golden_info(run.out);
    const nlohmann::json golden = nlohmann::json::parse(test::read_file(test::golden_file(module)));
    if (now != golden)
        ADD_FAILURE()
            << "info --json differs from " << test::golden_file(module).generic_string() << ":\n"
            << test::golden_differences(golden, now)
            << "if the change is meant, write the golden files again: cmake --build --preset "
               "default --target golden_files";
}

} // namespace
