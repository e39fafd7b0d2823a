// A panel file is plain text in INI-style sections. Blank lines and lines
// whose first character is "#" or ";" are skipped; spaces around names,
// values and fields do not count.
//
//     [panel]
//     size = WIDTH, HEIGHT          required; panel pixels, 1 to 16384
//     colour = RED, GREEN, BLUE     optional, 0 to 255 each; black if omitted
//     background = FILE.bmp         optional; an 8-bit or 24-bit BMP,
//                                   stretched to the panel's size over the colour
//
//     [gauges]
//     MODULE FILE, GAUGE NAME, X, Y[, WIDTH, HEIGHT]
//
// Each gauge line places the named gauge of a module with its top-left
// corner at (X, Y) of the panel, at WIDTH x HEIGHT pixels or, without them,
// at its background bitmap's own size. Later lines are drawn over earlier
// ones. Module and background files are relative to the panel file's folder
// (or absolute). Each key may appear once; "color" is taken for "colour".
#include "panel_file.h"
#include "file_reasons.h"
#include "loader_guard.h"
#include "text_case.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace host {

namespace {

constexpr int kMaxSide = 16384;

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The text in double quotes.
std::string in_quotes(std::string_view text) {
    std::string result(1, '"');
    return result.append(text).append(1, '"');
}

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

class Parser {
  public:
    explicit Parser(const std::filesystem::path& file) { panel_.file = file; }

    PanelFile parse(std::string_view text) {
        std::istringstream lines{std::string(text)};
        std::string raw;
        while (std::getline(lines, raw)) {
            ++line_;
            const std::string_view content = trim(raw);
            if (content.empty() || content[0] == '#' || content[0] == ';')
                continue;
            if (content.front() == '[')
                open_section(content);
            else if (section_ == "panel")
                panel_line(content);
            else if (section_ == "gauges")
                gauge_line(content);
            else
                fail(in_quotes(content).append(" stands outside every section"));
        }
        if (!size_line_)
            throw PanelFileError(panel_.file, 0, "the [panel] section gives no size");
        return std::move(panel_);
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw PanelFileError(panel_.file, line_, what);
    }

    // With the separators the line used, or else the panel file's own, so
    // that the host's messages show the path as it was written.
    std::filesystem::path relative_to_panel(std::string_view name) const {
        const std::filesystem::path joined =
            (panel_.file.parent_path() / std::filesystem::path(std::string(name)))
                .lexically_normal();
        wchar_t separator = written_separator(std::wstring(name.begin(), name.end()));
        if (!separator)
            separator = written_separator(panel_.file.native());
        return separator == L'/' ? std::filesystem::path(joined.generic_wstring()) : joined;
    }

    void open_section(std::string_view content) {
        if (content.back() != ']')
            fail("a section name must end with \"]\"");
        const std::string name = lower(trim(content.substr(1, content.size() - 2)));
        if (name != "panel" && name != "gauges")
            fail("unknown section [" + name + "] (panel, gauges)");
        section_ = name;
    }

    int number(std::string_view field, const std::string& what) const {
        int value = 0;
        const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
        if (field.empty() || result.ec != std::errc() || result.ptr != field.data() + field.size())
            fail(what + " must be a whole number, not " + in_quotes(field));
        return value;
    }

    panel::Point size(std::string_view width, std::string_view height,
                      const std::string& what) const {
        const panel::Point result{number(width, what + " width"), number(height, what + " height")};
        if (result.x <= 0 || result.y <= 0)
            fail(what + " size " + std::to_string(result.x) + " x " + std::to_string(result.y) +
                 " must be above 0 on both sides");
        if (result.x > kMaxSide || result.y > kMaxSide)
            fail(what + " size " + std::to_string(result.x) + " x " + std::to_string(result.y) +
                 " must be at most " + std::to_string(kMaxSide) + " on both sides");
        return result;
    }

    void panel_line(std::string_view content) {
        const auto equals = content.find('=');
        if (equals == std::string_view::npos)
            fail(in_quotes(content).append(" is not KEY = VALUE"));
        std::string key = lower(trim(content.substr(0, equals)));
        const std::string_view value = trim(content.substr(equals + 1));
        if (key == "color")
            key = "colour";
        int* seen = key == "size"         ? &size_line_
                    : key == "colour"     ? &colour_line_
                    : key == "background" ? &panel_.background_line
                                          : nullptr;
        if (!seen)
            fail("unknown key " + in_quotes(key) + " (size, colour, background)");
        if (*seen)
            fail(key + " is given twice, first on line " + std::to_string(*seen));
        *seen = line_;
        const std::vector<std::string_view> fields = split_fields(value);
        if (key == "size") {
            if (fields.size() != 2)
                fail("size needs WIDTH, HEIGHT");
            panel_.size = size(fields[0], fields[1], "the panel");
        } else if (key == "colour") {
            if (fields.size() != 3)
                fail("colour needs RED, GREEN, BLUE");
            int parts[3];
            for (int i = 0; i < 3; ++i) {
                parts[i] = number(fields[i], "a colour part");
                if (parts[i] < 0 || parts[i] > 255)
                    fail("a colour part must be from 0 to 255, not " + std::to_string(parts[i]));
            }
            panel_.colour = RGB(parts[0], parts[1], parts[2]);
        } else {
            if (value.empty())
                fail("background needs a BMP file");
            panel_.background = relative_to_panel(value);
        }
    }

    void gauge_line(std::string_view content) {
        const std::vector<std::string_view> fields = split_fields(content);
        if (fields.size() != 4 && fields.size() != 6)
            fail("a gauge line is MODULE FILE, GAUGE NAME, X, Y[, WIDTH, HEIGHT], not " +
                 std::to_string(fields.size()) + " fields");
        if (fields[0].empty())
            fail("the gauge line names no module file");
        if (fields[1].empty())
            fail("the gauge line names no gauge");
        PanelGaugeLine gauge{relative_to_panel(fields[0]),
                             std::string(fields[1]),
                             {number(fields[2], "x"), number(fields[3], "y")},
                             std::nullopt,
                             line_};
        if (fields.size() == 6)
            gauge.size = size(fields[4], fields[5], "the gauge");
        panel_.gauges.push_back(std::move(gauge));
    }

    PanelFile panel_;
    int line_ = 0;
    std::string section_;
    int size_line_ = 0;
    int colour_line_ = 0;
};

} // namespace

namespace {
std::string located(const std::filesystem::path& file, int line, const std::string& what) {
    std::string message = loader_file_text(file);
    if (line > 0)
        message.append(":").append(std::to_string(line));
    return message.append(": ").append(what);
}
} // namespace

PanelFileError::PanelFileError(const std::filesystem::path& file, int line, const std::string& what)
    : ModuleError(located(file, line, what)), file(file), line(line), problem(what) {}

PanelFile parse_panel_file(std::string_view text, const std::filesystem::path& file) {
    return Parser(file).parse(text);
}

PanelFile read_panel_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PanelFileError(file, 0, "the panel file cannot be read: " + why_unreadable(file));
    std::stringstream text;
    text << in.rdbuf();
    return parse_panel_file(text.str(), file);
}

wchar_t written_separator(std::wstring_view text) {
    const bool slash = text.find(L'/') != text.npos;
    const bool backslash = text.find(L'\\') != text.npos;
    return slash == backslash ? 0 : slash ? L'/' : L'\\';
}

bool is_panel_file(const std::filesystem::path& file) {
    return lower(file.extension().string()) == ".panel";
}

} // namespace host
