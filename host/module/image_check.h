// The structure of a module file, checked before the Windows loader maps it.
// The loader and the system's resource functions trust the headers and
// tables they read; a damaged file would have them read or write outside the
// image, inside the system's own code, where no message could say why.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "loader_guard.h"

namespace host {

// What is damaged in the file, or nothing when it is a 32-bit x86 DLL whose
// headers, sections and directories hold together and whose imports this
// system provides; then `identity`, if given, receives the headers by which
// the loader guard knows the module's image.
std::string image_file_problem(const std::filesystem::path& file,
                               ImageIdentity* identity = nullptr);

// The structure alone, for the file's bytes.
std::string image_problem(std::span<const unsigned char> file);

} // namespace host
