// Previews: a checked-in list of telling states per module, each rendered to
// a PNG file, and a contact sheet of them all with labels.
//
// The list has one preview a line, fields separated by "|":
//     MODULE FILE | NAME | LABEL | TOKEN=VALUE ... [| areas]
// where "areas" outlines the mouse areas on a picture enlarged twice.
// Blank lines and lines starting with "#" are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/values.h"

namespace gauge_tool {

struct PreviewEntry {
    std::string module_file;
    std::string name;
    std::string label;
    Settings settings;
    bool areas;
    int line;
};

std::vector<PreviewEntry> read_preview_list(const std::filesystem::path& file);

// Renders every entry into out_dir/NAME.png and out_dir/contact-sheet.png.
// Returns the number of previews that failed (each reported on stderr).
int make_previews(const std::vector<PreviewEntry>& entries, const std::filesystem::path& module_dir,
                  const std::filesystem::path& out_dir);

} // namespace gauge_tool
