// Writing the tool's pictures: each written whole (output_file.h), and a
// file that cannot be written reported with the system's reason (no such
// folder, access denied, ...).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "picture.h"

namespace gauge_tool {

// Writes the picture as a PNG file; with black_transparent, as RGBA with
// pure black transparent.
void write_picture(const host::Picture& picture, const std::filesystem::path& file,
                   bool black_transparent = false);

// Writes a rendered picture as write_picture does, then prints its notes
// and the file's name and size: what render reports for a module or a panel.
void write_rendering(const host::Picture& picture, const std::vector<std::string>& notes,
                     const std::filesystem::path& file, bool black_transparent);

} // namespace gauge_tool
