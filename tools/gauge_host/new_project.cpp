/*
 * Writes a new gauge project from built-in template files, putting the chosen name wherever the
 * template's own name stands in a text file. write_project first checks the name and the folder,
 * so a refused request writes nothing, then writes the files in template order and returns their
 * relative paths. A failed write throws at once, and files written before it stay.
 */
#include "new_project.h"

#include <windows.h>

#include <system_error>

#include "arguments.h"
#include "errors.h"
#include "file_reasons.h"

namespace gauge_tool {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The search goes on after each match in the source text, so an inserted name is never searched
// itself, even if it contains the template's name. The template's name must not be empty, or the
// loop would not move on.
std::string named(std::string_view text, std::string_view name) {
    std::string result;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(kTemplateName, at)) != text.npos;
         at = found + kTemplateName.size()) {
        result.append(text.substr(at, found - at));
        result.append(name);
    }
    result.append(text.substr(at));
    return result;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code error;
    // A failure here is not reported on its own: the file then cannot be created, and that error
    // is the one shown.
    std::filesystem::create_directories(file.parent_path(), error);
    // CREATE_NEW fails if the file exists, so nothing is overwritten.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool done =
        handle != INVALID_HANDLE_VALUE &&
        WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    // Read before CloseHandle, which could change the last error.
    const DWORD reason = GetLastError();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!done)
        throw host::HostError(display_path(file) +
                              ": cannot be written: " + host::system_reason(reason));
}

} // namespace

bool is_module_name(std::string_view name) {
    if (name.empty() || !is_ascii_letter(name.front()))
        return false;
    for (char c : name)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

std::vector<std::string> write_project(std::string_view name, const std::filesystem::path& folder) {
    if (!is_module_name(name))
        throw UsageError("\"" + std::string(name) +
                         "\" is not a module name: letters, digits, dots, underscores and "
                         "hyphens, starting with a letter");
    std::error_code error;
    // A folder that is missing or empty passes. The error_code forms keep these tests from
    // throwing.
    if (std::filesystem::exists(folder, error) && (!std::filesystem::is_directory(folder, error) ||
                                                   !std::filesystem::is_empty(folder, error)))
        throw UsageError(display_path(folder) + " is there already and is not an empty folder");

    std::vector<std::string> written;
    for (const TemplateFile& file : project_template_files) {
        const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                     file.bytes.size());
        // Files not marked as text, such as pictures, are copied byte for byte, since a chance
        // match inside them must not be replaced.
        write_file(folder / path_of(file.path),
                   file.text ? named(bytes, name) : std::string(bytes));
        written.emplace_back(file.path);
    }
    return written;
}

} // namespace gauge_tool
