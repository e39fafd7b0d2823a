// gauge-host new: a gauge project of the designer's own, in a folder of its
// own, written from the template the tool carries (tools/gauge-template/,
// built into the tool) and built with the gauge kit.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_tool {

struct TemplateFile {
    std::string_view path; // relative to the project, "/" between folders
    std::span<const unsigned char> bytes;
    bool text; // names the gauge kTemplateName; a picture does not
};
// Every file of the template (made by the build).
extern const std::span<const TemplateFile> project_template_files;

// The gauge's name in the template's files, which `new` replaces.
inline constexpr std::string_view kTemplateName = "my_gauge";

// A module's name: letters, digits, dots, underscores and hyphens, starting
// with a letter. It names the module's file, its CMake target and the gauge.
bool is_module_name(std::string_view name);

// Writes the template into `folder` (made if missing) with the gauge named
// `name`; returns the files' paths as the template gives them. A name that is
// no module's, or a folder that is there and not empty, is a usage error; a
// file that cannot be written, a runtime_error naming it.
std::vector<std::string> write_project(std::string_view name, const std::filesystem::path& folder);

} // namespace gauge_tool
