// `gauge-host check MODULE...`: every rule of the table on each module, the
// file's rules in the tool, each other group of rules in a worker of its own.
#pragma once

#include <string>

#include "arguments.h"

namespace gauge_tool {

int run_check(const Arguments& arguments);

// The rules as a table, for the command's help.
std::string check_rules_help();

// Text as XML character data or an attribute's value.
std::string xml_escaped(std::string_view text);

} // namespace gauge_tool
