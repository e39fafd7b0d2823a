// Warnings: what the host noticed and repaired while a command ran (a module
// function that left the calling convention broken), printed after the
// command's own output. They change no exit code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "gauge_host.h"

namespace gauge_tool {

// One stderr line each: "gauge-host: warning: FILE: TEXT".
void print_warnings(const std::filesystem::path& module, const std::vector<std::string>& warnings);
void print_warnings(const std::vector<host::GaugeHost*>& hosts);

} // namespace gauge_tool
