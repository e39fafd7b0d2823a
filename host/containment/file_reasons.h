// Why a file cannot be read or written, in words a user reads: every file
// error names the file and says why, never with a bare error code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// Why a Windows call failed, in the system's words, from its error code or
// HRESULT: "access denied".
std::string system_reason(unsigned long code);

// "PATH: cannot create directories: permission denied", for a failure of
// the standard library's file system calls.
std::string file_error_text(const std::filesystem::filesystem_error& error);

// Why the file cannot be opened for reading ("it is a folder", "file not
// found"); asked after a read failed.
std::string why_unreadable(const std::filesystem::path& file);

// Why the file cannot be written, or nothing where it can: it is a folder,
// its folder is missing, or the system refuses to open or make it. Changes
// nothing: an existing file is opened without being cut, a new one is made
// and removed at once.
std::optional<std::string> why_unwritable(const std::filesystem::path& file);

// The same for a folder that files are written into, made where it is
// missing: why that cannot be done, or nothing.
std::optional<std::string> why_folder_unwritable(const std::filesystem::path& folder);

} // namespace host
