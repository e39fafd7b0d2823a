/*
 * Turns file failures into short reasons, in UTF-8, that can follow a path in a message. The why_
 * functions probe the path when they are called, by reading its attributes and then opening or
 * creating a file, so they describe its state at that moment and not at an earlier failure. An
 * empty optional means the probe succeeded. Windows error codes become text through system_reason,
 * while file_error_text reshapes the standard library's own message.
 */
#include "file_reasons.h"

#include <windows.h>

#include <cctype>
#include <cwctype>

namespace host {

namespace {

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

enum class Entry { missing, file, folder };

// Any failure to read the attributes counts as missing, not only a name that does not exist.
Entry entry_at(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Entry::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Entry::folder : Entry::file;
}

// The folder a relative name lies in.
std::filesystem::path folder_of(const std::filesystem::path& file) {
    // A bare name such as "a.txt" has an empty parent, which stands for the current folder.
    const std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(L".") : parent;
}

// Whether a new file can be made in the folder: one is made and removed.
std::optional<std::string> why_no_new_file(const std::filesystem::path& file) {
    // CREATE_NEW fails if the name is taken, so an existing file is never overwritten; closing the
    // handle deletes the new one.
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return system_reason(GetLastError());
    CloseHandle(handle);
    return std::nullopt;
}

} // namespace

std::string system_reason(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer here, hence the cast and
    // the LocalFree. On failure the length is 0 and the text stays empty.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    // "Access is denied.\r\n" ends up as "access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "a failure the system does not describe";
    text[0] = static_cast<wchar_t>(std::towlower(text[0]));
    return utf8_of(std::filesystem::path(text));
}

// The example below becomes "PATH: cannot create directories: permission denied", with the first
// path moved to the front.
std::string file_error_text(const std::filesystem::filesystem_error& error) {
    // "filesystem error: cannot create directories: Permission denied [PATH]"
    std::string what = error.what();
    constexpr std::string_view kLead = "filesystem error: ";
    if (what.starts_with(kLead))
        what.erase(0, kLead.size());
    if (const auto bracket = what.find(" ["); bracket != std::string::npos)
        what.erase(bracket);
    if (const auto colon = what.rfind(": "); colon != std::string::npos && colon + 2 < what.size())
        what[colon + 2] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(what[colon + 2])));
    return error.path1().empty() ? what : utf8_of(error.path1()) + ": " + what;
}

// Meant for a read that has already failed: if the file opens here, the reading itself is blamed.
std::string why_unreadable(const std::filesystem::path& file) {
    if (entry_at(file) == Entry::folder)
        return "it is a folder";
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return system_reason(GetLastError());
    CloseHandle(handle);
    return "it could not be read to its end";
}

std::optional<std::string> why_unwritable(const std::filesystem::path& file) {
    switch (entry_at(file)) {
    case Entry::folder:
        return "it is a folder";
    case Entry::file: {
        // OPEN_EXISTING without truncation leaves the contents untouched.
        const HANDLE handle =
            CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return system_reason(GetLastError());
        CloseHandle(handle);
        return std::nullopt;
    }
    case Entry::missing:
        break;
    }
    const std::filesystem::path folder = folder_of(file);
    switch (entry_at(folder)) {
    case Entry::missing:
        return "its folder does not exist";
    case Entry::file:
        return "its folder is a file";
    case Entry::folder:
        break;
    }
    // Probes under the file's real name, so a name the system rejects is reported too.
    return why_no_new_file(file);
}

std::optional<std::string> why_folder_unwritable(const std::filesystem::path& folder) {
    // The nearest part of the path that exists must be a folder one can write in.
    std::filesystem::path existing = folder;
    // Climbs from a\b\c to a\b, a and then "."; a root or "." is its own parent, which ends the
    // loop.
    while (entry_at(existing) == Entry::missing) {
        const std::filesystem::path parent = folder_of(existing);
        if (parent == existing)
            return "no part of it exists";
        existing = parent;
    }
    if (entry_at(existing) == Entry::file)
        return existing == folder ? "it is a file" : "a folder on its path is a file";
    // The process id keeps hosts running side by side from colliding on the probe's name.
    return why_no_new_file(existing /
                           (L"gauge-host-probe-" + std::to_wstring(GetCurrentProcessId())));
}

} // namespace host
