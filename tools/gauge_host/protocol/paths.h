// Paths as they cross between the tool and its workers (UTF-8 text) and as
// the lines a user reads show them: as typed, without the "Z:" the wrapper
// script adds. Both sides show paths alike, so that a worker's warning
// names a file as the tool's own lines do.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gauge_tool {

// UTF-8 text to a path and back.
std::filesystem::path path_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);

// The wrapper script hands absolute Linux paths over as "Z:/..." paths; what
// the user reads shows them as given, without the "Z:": a path written whole
// (on the command line, in a panel file) with its own separator, one the
// host put together from parts with the separator the user typed: "\\" once
// a command's file was typed with it alone, else "/".
std::string display_path(const std::filesystem::path& file);
void show_paths_as_typed(std::string_view typed);
std::string display_message(std::string message);

} // namespace gauge_tool
