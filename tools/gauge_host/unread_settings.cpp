#include "unread_settings.h"

#include "known_names.h"

namespace gauge_tool {

std::set<std::uint32_t> tokens_read(const Report& start_answer) {
    std::set<std::uint32_t> read;
    for (const char* key : {"element_tokens", "looked_up"})
        if (const auto tokens = start_answer.find(key); tokens != start_answer.end())
            for (const Report& token : *tokens)
                read.insert(token.get<std::uint32_t>());
    return read;
}

std::vector<std::string> unread_setting_warnings(const Settings& settings,
                                                 const std::set<std::uint32_t>& read, bool panel) {
    std::vector<std::string> warnings;
    std::set<std::uint32_t> warned;
    for (const auto& [token, value] : settings) {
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
