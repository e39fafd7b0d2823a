// A --set whose variable no gauge reads changes nothing: most likely a
// mistyped token, worth a warning though the command goes on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/values.h"

namespace gauge_tool {

// The variables a start's answer says its gauges read: those their records
// name and those they looked up.
std::set<std::uint32_t> tokens_read(const protocol::StartAnswer& started,
                                    const protocol::Effects& effects);

// A warning for each setting of a variable outside `read`, each token once.
std::vector<std::string> unread_setting_warnings(const Settings& settings,
                                                 const std::set<std::uint32_t>& read, bool panel);

} // namespace gauge_tool
