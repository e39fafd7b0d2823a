// The panel file: where a panel places its gauges. The format is described
// at the top of panel_file.cpp.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "records.h"

namespace host {

// A panel file that cannot be used; the message names the file, the line
// (when one is to blame) and what is wrong.
// Like a module file, it names itself.
struct PanelFileError : ModuleError {
    PanelFileError(const std::filesystem::path& file, int line, const std::string& what);
    std::filesystem::path file;
    int line;            // 0 when no one line is to blame
    std::string problem; // the message without the file and the line
};

// One gauge line: the gauge `gauge_name` of the module in `module_file`,
// with its top-left corner at `position`, at `size` or its own size.
struct PanelGaugeLine {
    std::filesystem::path module_file; // resolved against the panel file's folder
    std::string gauge_name;
    panel::Point position;
    std::optional<panel::Point> size;
    int line;
};

struct PanelFile {
    std::filesystem::path file;
    panel::Point size{};
    COLORREF colour = RGB(0, 0, 0);
    std::optional<std::filesystem::path> background; // resolved like module files
    int background_line = 0;
    std::vector<PanelGaugeLine> gauges;
};

// Reads a panel file; throws PanelFileError.
PanelFile read_panel_file(const std::filesystem::path& file);
// The same for text already read; relative paths are taken against the
// folder of `file`.
PanelFile parse_panel_file(std::string_view text, const std::filesystem::path& file);

// The one kind of separator a path's text uses, L'/' or L'\\', or 0 for
// none or both: how the path was written, where it was written whole.
wchar_t written_separator(std::wstring_view text);

// Whether a path names a panel file rather than a module: its extension is
// ".panel", in any case.
bool is_panel_file(const std::filesystem::path& file);

} // namespace host
