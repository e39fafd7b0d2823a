/*
 * Writes each warning to stderr after flushing stdout; the overload for hosts passes each one's
 * module path and warnings to the first.
 */
#include "warnings.h"

#include <cstdio>

#include "arguments.h"

namespace gauge_tool {

void print_warnings(const std::filesystem::path& module, const std::vector<std::string>& warnings) {
    // Without warnings, stdout is left unflushed and nothing is printed.
    if (warnings.empty())
        return;
    std::fflush(stdout); // after the command's own output, wherever both go
    const std::string file = display_path(module);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "gauge-host: warning: %s: %s\n", file.c_str(), warning.c_str());
}

void print_warnings(const std::vector<host::GaugeHost*>& hosts) {
    for (const host::GaugeHost* host : hosts)
        print_warnings(host->module().path(), host->warnings());
}

} // namespace gauge_tool
