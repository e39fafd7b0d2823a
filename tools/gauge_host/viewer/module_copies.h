// The copies of the modules the viewer loads. Windows keeps a loaded library
// from being replaced, so each load is of a copy in a folder of the
// viewer's own, and a rebuild can write the module's own file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gauge_tool {

// The module files of a subject: the module, or each module a panel names.
std::vector<std::filesystem::path> subject_modules(const std::filesystem::path& subject);
// The files whose change asks for a reload: those, and a panel's own file.
std::vector<std::filesystem::path> subject_files(const std::filesystem::path& subject);

class ModuleCopies {
  public:
    ModuleCopies();
    ~ModuleCopies();
    ModuleCopies(const ModuleCopies&) = delete;
    ModuleCopies& operator=(const ModuleCopies&) = delete;

    using Copies = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;
    // Copies each file into a new folder, under its own name: each file with
    // its copy. Throws ModuleError naming a file that cannot be copied.
    const Copies& copy(const std::vector<std::filesystem::path>& files);
    // The message with each copy's path named as the file it copies.
    std::string named_as_originals(std::string message) const;

  private:
    std::filesystem::path folder_;
    int copies_ = 0;
    Copies last_;
};

} // namespace gauge_tool
