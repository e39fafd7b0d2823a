/*
 * Detects changed files by comparing size and write time between polls, holding for each file the
 * stamp last reported and the one last seen.
 */
#include "module_watch.h"

namespace gauge_tool {

ModuleWatch::ModuleWatch(std::vector<std::filesystem::path> files) {
    for (std::filesystem::path& path : files) {
        const std::optional<Stamp> now = stamp(path);
        files_.push_back({std::move(path), now, now});
    }
}

std::optional<ModuleWatch::Stamp> ModuleWatch::stamp(const std::filesystem::path& file) {
    std::error_code error;
    Stamp stamp;
    stamp.size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    stamp.time = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return stamp;
}

bool ModuleWatch::poll() {
    bool changed = false;
    for (File& file : files_) {
        const std::optional<Stamp> now = stamp(file.path);
        // A file that is missing is between the old one and the new.
        const bool settled = now && now == file.seen;
        file.seen = now;
        // With size 100 taken, a first poll that finds 140 only records it; the second finds 140
        // again and reports it; the third equals taken and stays quiet.
        if (settled && now != file.taken) {
            file.taken = now;
            changed = true;
        }
    }
    return changed;
}

} // namespace gauge_tool
