/*
 * Finds --set values that have no effect. tokens_read gathers the tokens a started gauge or panel
 * reads, and unread_setting_warnings words a line for each setting outside that set, which the
 * caller prints.
 */
#include "unread_settings.h"

#include "known_names.h"

namespace gauge_tool {

std::set<std::uint32_t> tokens_read(const protocol::StartAnswer& started,
                                    const protocol::Effects& effects) {
    std::set<std::uint32_t> read(started.element_tokens.begin(), started.element_tokens.end());
    read.insert(effects.looked_up.begin(), effects.looked_up.end());
    return read;
}

std::vector<std::string> unread_setting_warnings(const Settings& settings,
                                                 const std::set<std::uint32_t>& read, bool panel) {
    std::vector<std::string> warnings;
    std::set<std::uint32_t> warned;
    for (const auto& [token, value] : settings) {
        // insert runs only for an unread token, and its second is false for one already warned of,
        // so 128 set twice gives one warning.
        if (read.contains(token) || !warned.insert(token).second)
            continue;
        std::string variable = std::to_string(token);
        if (const auto name = host::variable_name(token))
            variable += " (" + std::string(*name) + ")";
        warnings.push_back("--set " + variable + ": " +
                           (panel ? "no gauge of the panel reads" : "the gauge never reads") +
                           " this variable; the setting changes nothing");
    }
    return warnings;
}

} // namespace gauge_tool
