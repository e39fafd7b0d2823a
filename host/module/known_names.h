// Names for the simulator's numbers that the four gauges use: variable
// tokens, event ids, cursor ids and mouse flags, so reports can show a name
// beside each number (and `--set` can take a variable by name). Numbers not
// in the tables stay bare numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct KnownName {
    std::uint32_t number;
    std::string_view name;
};

std::optional<std::string_view> variable_name(std::uint32_t token);
std::optional<std::string_view> event_name(std::uint32_t event_id);
std::optional<std::string_view> cursor_name(std::int32_t cursor_id);

// Every named variable, for suggestions and help.
std::span<const KnownName> known_variables();

// The token whose name is `name`, ignoring case.
std::optional<std::uint32_t> token_named(std::string_view name);

// The names of the bits set in a mouse-flag word, joined by " | ", with any
// unnamed bits as one hexadecimal number; empty for 0.
std::string mouse_flag_names(std::uint32_t flags);

} // namespace host
