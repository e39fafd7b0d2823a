// Writing the tool's pictures: a file that cannot be written is reported
// with the system's reason (no such folder, access denied, ...).
#pragma once

#include <filesystem>
#include <string>

#include "picture.h"

namespace gauge_tool {

// The system's text for a Windows error code, on one line.
std::string system_reason(unsigned long error_code);

// Writes the picture as a PNG file; with black_transparent, as RGBA with
// pure black transparent.
void write_picture(const host::Picture& picture, const std::filesystem::path& file,
                   bool black_transparent = false);

} // namespace gauge_tool
