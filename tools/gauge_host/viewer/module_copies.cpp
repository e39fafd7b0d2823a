/*
 * Finds the module files behind a subject and keeps the private copies that are loaded in their
 * place. Copies go into a folder under the temporary directory, named after this process's id,
 * with a numbered subfolder for each file. The id lets a later viewer recognise folders whose
 * process has ended and delete them when it starts. The pairs from the latest round of copying are
 * kept, so that messages naming a copy can be turned back to the original path.
 */
#include "module_copies.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "arguments.h"
#include "errors.h"
#include "panel.h"
#include "panel_file.h"

namespace gauge_tool {

// A module that a panel names several times is listed once, at its first place and in its first
// spelling; module_key decides whether two paths are the same.
std::vector<std::filesystem::path> subject_modules(const std::filesystem::path& subject) {
    if (!host::is_panel_file(subject))
        return {subject};
    std::vector<std::filesystem::path> files;
    for (const host::PanelGaugeLine& line : host::read_panel_file(subject).gauges)
        if (std::ranges::none_of(files, [&](const std::filesystem::path& file) {
                return host::module_key(file) == host::module_key(line.module_file);
            }))
            files.push_back(line.module_file);
    return files;
}

std::vector<std::filesystem::path> subject_files(const std::filesystem::path& subject) {
    std::vector<std::filesystem::path> files = subject_modules(subject);
    if (host::is_panel_file(subject))
        files.insert(files.begin(), subject);
    return files;
}

namespace {

constexpr std::string_view kFolderPrefix = "gauge-host-view-";

bool process_runs(DWORD id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return false;
    // A process handle is signalled once the process ends, so a wait of zero that times out means
    // it still runs. Opening it proves little, as an ended process can be opened while others hold
    // handles to it.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// The folders that viewers ended from outside left behind.
void remove_left_behind(const std::filesystem::path& temp) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        const std::string name = utf8_of(entry.path().filename().wstring());
        if (!name.starts_with(kFolderPrefix))
            continue;
        const std::string id = name.substr(kFolderPrefix.size());
        DWORD process = 0;
        const auto [end, failure] = std::from_chars(id.data(), id.data() + id.size(), process);
        // The whole rest of the name must be a number: for "12ab" parsing stops at the a, short of
        // the end, and the folder is left alone.
        if (failure == std::errc() && end == id.data() + id.size() && !process_runs(process))
            std::filesystem::remove_all(entry.path(), error);
    }
}

} // namespace

ModuleCopies::ModuleCopies() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    remove_left_behind(temp);
    // Only the name is settled here; copy() creates the folder when it first needs it.
    folder_ = temp / (std::string(kFolderPrefix) + std::to_string(GetCurrentProcessId()));
}

// Every copy stays until the viewer ends: a reload that fails leaves the
// gauge running from an older one. Copies still loaded by a worker that has
// not ended stay behind.
ModuleCopies::~ModuleCopies() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

// The returned reference is to last_, which the next call clears and fills again. The counter runs
// on across calls: two files go to folders 1 and 2, their reload to 3 and 4, so equal file names
// never collide.
const ModuleCopies::Copies& ModuleCopies::copy(const std::vector<std::filesystem::path>& files) {
    last_.clear();
    for (const std::filesystem::path& file : files) {
        const std::filesystem::path folder = folder_ / std::to_string(++copies_);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const std::filesystem::path copy = folder / file.filename();
        if (!error)
            std::filesystem::copy_file(file, copy,
                                       std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            throw host::ModuleError(display_path(file) +
                                    ": cannot copy it to load it: " + error.message());
        last_.emplace_back(file, copy);
    }
    return last_;
}

std::string ModuleCopies::named_as_originals(std::string message) const {
    for (const auto& [original, copy] : last_)
        for (const std::string& name : {display_path(copy), utf8_of(copy.wstring())}) {
            const std::string as = display_path(original);
            // The search goes on behind the inserted path, so an original path that itself
            // contains the copy's name is not replaced over and over.
            for (std::size_t at = message.find(name); at != std::string::npos;
                 at = message.find(name, at + as.size()))
                message.replace(at, name.size(), as);
        }
    return message;
}

} // namespace gauge_tool
