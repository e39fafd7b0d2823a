// Reading a BMP file into a picture with the Windows loader.
#pragma once

#include <filesystem>

#include "picture.h"

namespace host {

// Reads an 8-bit or 24-bit BMP file. Throws HostError saying what is wrong:
// missing, not a BMP, or another depth.
Picture read_bmp_file(const std::filesystem::path& file);

} // namespace host
