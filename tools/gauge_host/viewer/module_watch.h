// Notices a rebuilt module: polled a few times a second, a file counts as
// changed once its size and time have stopped changing, so that a linker
// still writing it, or a file renamed over it a moment after the old one
// went, is never taken half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace gauge_tool {

class ModuleWatch {
  public:
    // Takes the files as they are now as loaded.
    explicit ModuleWatch(std::vector<std::filesystem::path> files);

    // Looks at every file again; true once, when one changed since the last
    // time it was taken and has stayed the same since the poll before.
    bool poll();

  private:
    struct Stamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time;
        bool operator==(const Stamp&) const = default;
    };
    struct File {
        std::filesystem::path path;
        std::optional<Stamp> taken; // as last loaded; none: missing then
        std::optional<Stamp> seen;  // at the poll before
    };
    static std::optional<Stamp> stamp(const std::filesystem::path& file);

    std::vector<File> files_;
};

} // namespace gauge_tool
