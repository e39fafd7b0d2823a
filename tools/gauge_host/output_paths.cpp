/*
 * Refuses a command's output with a UsageError that begins with the option and the path, so the
 * user sees which argument to change. One check goes by the name's extension alone; the other asks
 * the host for a reason why the place cannot be written.
 */
#include "output_paths.h"

#include "file_reasons.h"
#include "text_case.h"

namespace gauge_tool {

std::filesystem::path checked_output(const std::string& output, const OutputKind& kind,
                                     std::string_view command, std::string_view option) {
    const std::filesystem::path file = path_of(output);
    // Lower-casing the extension lets OUT.PNG pass for ".png"; a name without an extension
    // compares as empty text and is refused.
    if (host::lower(utf8_of(file.extension().wstring())) != kind.extension)
        throw UsageError(std::string(option) + " " + display_path(file) + ": " +
                         std::string(command) + " writes " + std::string(kind.what) +
                         "; name the file *" + std::string(kind.extension));
    return file;
}

void require_writable(const std::string& path, Writes writes, std::string_view option) {
    if (writes == Writes::nothing)
        return;
    const std::filesystem::path file = path_of(path);
    const auto why =
        writes == Writes::folder ? host::why_folder_unwritable(file) : host::why_unwritable(file);
    if (why)
        throw UsageError(std::string(option) + " " + display_path(file) +
                         ": cannot be written: " + display_message(*why));
}

} // namespace gauge_tool
