// The files and folders a command writes, checked before it starts its
// work: a name of the wrong kind, or a place that cannot be written (a
// folder where a file is asked for, a missing folder, a place the user may
// not write), is bad usage, refused at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "arguments.h"

namespace gauge_tool {

// What a command writes to a file, by its name's extension.
struct OutputKind {
    std::string_view extension; // lower case, as ".png"
    std::string_view what;      // as "a PNG picture"
};
inline constexpr OutputKind kPngOutput{".png", "a PNG picture"};
inline constexpr OutputKind kGifOutput{".gif", "a GIF animation"};

// The file, if its extension (in any case) is the one `command` writes; a
// usage error otherwise. `option` is the option as the message names it.
std::filesystem::path checked_output(const std::string& output, const OutputKind& kind,
                                     std::string_view command, std::string_view option = "-o");

// Throws UsageError, naming the option, the path and why, unless the file
// can be written, or (`writes` a folder) files can be written into the
// folder, which is made where it is missing. Writes nothing that stays.
void require_writable(const std::string& path, Writes writes, std::string_view option);

// The sentence the help texts and docs show of it.
inline constexpr std::string_view kOutputRule =
    "An output that cannot be written (a folder in place of a file, a missing folder, a place "
    "you may not write) is bad usage, refused before any work.";

} // namespace gauge_tool
