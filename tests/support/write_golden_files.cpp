// Writes the golden files of tests/golden/ from what `gauge-host info --json`
// says of the release modules now. Run through the golden_files target, and
// review the files' diff before committing them.
#include <cstdio>
#include <fstream>

#include "golden_files.h"
#include "test_modules.h"
#include "tool_runs.h"

int main() {
    for (std::string_view module : test::kGoldenModules) {
        const test::ToolRun run =
            test::run_tool({"info", test::module_file(module).string(), "--json"});
        if (run.exit_code != 0) {
            std::fprintf(stderr, "%s", run.err.c_str());
            return 1;
        }
        const std::filesystem::path file = test::golden_file(module);
        std::ofstream(file, std::ios::binary) << test::golden_text(test::golden_info(run.out));
        std::printf("wrote %s\n", file.generic_string().c_str());
    }
    return 0;
}
