/*
 * Reads a list of previews, renders each one to a PNG in a worker process, and draws them all onto
 * one contact sheet. read_preview_list turns the lines into entries and stops at the first bad
 * one. make_previews is more lenient: an entry that fails is printed and counted, and its error
 * text takes the picture's place on the sheet. The sheet is laid out in two passes, first sorting
 * previews into rows to learn the sizes, then placing the cells, because the bitmap's size must be
 * known before anything is drawn.
 */
#include "previews.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "arguments.h"
#include "errors.h"
#include "file_reasons.h"
#include "gauge_session.h"
#include "gdi_handles.h"
#include "picture_file.h"
#include "protocol/tool_lines.h"
#include "render.h"

namespace gauge_tool {

namespace {

// Also strips the carriage return that a line with Windows line ends may keep. Text of blanks
// alone gives an empty string, which the list reader skips as a blank line.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The result for one entry. It points into the caller's list, which must outlive it, and the sheet
// shows the error only where there is no picture.
struct Preview {
    const PreviewEntry* entry;
    std::optional<host::Picture> picture;
    std::string error;
};

// Contact-sheet geometry.
constexpr int kMargin = 16;
constexpr int kGap = 14;
constexpr int kTitleHeight = 26;
constexpr int kLabelHeight = 22;
constexpr int kMaxRowWidth = 1400;
constexpr int kSmallGauge = 160; // previews lower than this are shown enlarged
constexpr COLORREF kSheetColour = RGB(36, 38, 44);
constexpr COLORREF kTitleColour = RGB(235, 235, 235);
constexpr COLORREF kLabelColour = RGB(190, 196, 205);

using gdi::FontHandle;

// The height is negated because CreateFont takes a negative value as the height of the characters,
// and a positive one as that of the whole cell.
FontHandle sheet_font(int height, int weight) {
    return FontHandle(CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                  DEFAULT_PITCH, "Liberation Sans"));
}

// Enlargement by a whole factor with bilinear filtering, so that small
// gauges on the sheet keep smooth edges instead of showing square pixels.
host::Picture smoothly_enlarged(const host::Picture& picture, int factor) {
    const int width = picture.width();
    const int height = picture.height();
    host::Picture large(width * factor, height * factor);
    const std::uint32_t* source = picture.pixels();
    std::uint32_t* target = large.pixels();
    // Finds the two source pixels on either side of a position and returns how far it lies towards
    // the second. Clamping makes the border repeat at the edges, where both neighbours can be the
    // same pixel.
    auto source_at = [&](double position, int size, int& low, int& high) {
        const double clamped = std::clamp(position, 0.0, double(size - 1));
        low = static_cast<int>(clamped);
        high = std::min(low + 1, size - 1);
        return clamped - low;
    };
    for (int y = 0; y < large.height(); ++y) {
        int top = 0, bottom = 0;
        // The halves line up pixel centres. At factor 2, target row 1 maps to 1.5 / 2 - 0.5 =
        // 0.25, a quarter of the way from source row 0 to row 1, and row 0 maps to -0.25, which is
        // clamped to 0. At factor 1 every position is whole, so the colours are copied unchanged.
        const double fy = source_at((y + 0.5) / factor - 0.5, height, top, bottom);
        for (int x = 0; x < large.width(); ++x) {
            int left = 0, right = 0;
            const double fx = source_at((x + 0.5) / factor - 0.5, width, left, right);
            const std::uint32_t corners[4] = {
                source[top * width + left], source[top * width + right],
                source[bottom * width + left], source[bottom * width + right]};
            // The four weights add up to 1, so a blended channel stays within 0 to 255 and cannot
            // spill into the next one.
            const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            std::uint32_t pixel = 0;
            // Blends the three low bytes one by one; the top byte of the result stays 0.
            for (int shift = 0; shift < 24; shift += 8) {
                double channel = 0;
                for (int k = 0; k < 4; ++k)
                    channel += weights[k] * ((corners[k] >> shift) & 0xFF);
                pixel |= static_cast<std::uint32_t>(std::lround(channel)) << shift;
            }
            target[static_cast<std::size_t>(y) * large.width() + x] = pixel;
        }
    }
    return large;
}

// One preview's place on the sheet. The first pass sets the size and scale, the second fills in x
// and y; the pointer is into the vector given to contact_sheet.
struct Cell {
    const Preview* preview;
    int scale;
    int x, y, width, height; // of the picture area
};

// Lays the previews out in rows, one module per row (wrapping when wide),
// and draws the sheet.
host::Picture contact_sheet(const std::vector<Preview>& previews) {
    struct Row {
        std::string title;
        std::vector<Cell> cells;
        int height = 0;
    };
    std::vector<Row> rows;
    for (const Preview& preview : previews) {
        // Compares with the last row only, so a module whose entries are not next to each other in
        // the list gets a titled row for each run of them.
        const bool new_module = rows.empty() || rows.back().title != preview.entry->module_file;
        // The size of the box that holds the error text when there is no picture.
        int width = 180, height = 60, scale = 1;
        if (preview.picture) {
            // A 100 x 90 preview is shown as 200 x 180, while one 160 high keeps its size.
            scale = preview.picture->height() < kSmallGauge ? 2 : 1;
            width = preview.picture->width() * scale;
            height = preview.picture->height() * scale;
        }
        // The width already taken in the current row. A cell counts as at least 120 wide, to leave
        // room for its label, and the placing pass below must use the same rule.
        int row_width = kMargin;
        if (!new_module)
            for (const Cell& cell : rows.back().cells)
                row_width += std::max(cell.width, 120) + kGap;
        // After one cell 700 wide, row_width is 16 + 700 + 14 = 730: a picture 670 wide still fits
        // at exactly 1400, one of 671 starts a new row. A picture wider than the limit gets a row
        // of its own and widens the sheet.
        if (new_module || row_width + width > kMaxRowWidth)
            rows.push_back({preview.entry->module_file, {}, 0});
        rows.back().cells.push_back({&preview, scale, 0, 0, width, height});
        rows.back().height = std::max(rows.back().height, height);
    }
    int sheet_width = 0;
    int y = kMargin;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // A row that only continues the module above gets no title and no space for one; the
        // drawing loop makes the same test.
        const bool continued = r > 0 && rows[r - 1].title == rows[r].title;
        if (!continued)
            y += kTitleHeight;
        int x = kMargin;
        for (Cell& cell : rows[r].cells) {
            cell.x = x;
            cell.y = y;
            x += std::max(cell.width, 120) + kGap;
        }
        // The gap after the last cell is exchanged for the right margin: cells 200 and 100 wide
        // bring x to 16 + 214 + 134 = 364, and the sheet to 366.
        sheet_width = std::max(sheet_width, x - kGap + kMargin);
        y += rows[r].height + kLabelHeight + kGap;
    }
    // The same exchange at the bottom: one row 100 high ends at y = 178, which makes the sheet 180
    // high.
    host::Picture sheet(sheet_width, y + kMargin - kGap, kSheetColour);
    HDC dc = sheet.dc();
    SetBkMode(dc, TRANSPARENT);
    const FontHandle title_font = sheet_font(16, FW_BOLD);
    const FontHandle label_font = sheet_font(13, FW_NORMAL);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r == 0 || rows[r - 1].title != rows[r].title) {
            SelectObject(dc, title_font.get());
            SetTextColor(dc, kTitleColour);
            const std::string& title = rows[r].title;
            // The first cell gives the title's height on the sheet; each row has one, because a
            // row is added only together with a cell.
            TextOutA(dc, kMargin, rows[r].cells.front().y - kTitleHeight + 4, title.data(),
                     static_cast<int>(title.size()));
        }
        for (const Cell& cell : rows[r].cells) {
            SelectObject(dc, label_font.get());
            if (cell.preview->picture) {
                // GDI may hold drawing calls back in a batch; flushing completes them before
                // pixels are written directly.
                GdiFlush();
                const host::Picture shown = smoothly_enlarged(*cell.preview->picture, cell.scale);
                BitBlt(dc, cell.x, cell.y, cell.width, cell.height, shown.dc(), 0, 0, SRCCOPY);
            } else {
                SetTextColor(dc, RGB(255, 120, 100));
                RECT box{cell.x, cell.y, cell.x + cell.width, cell.y + cell.height};
                const std::string text = "no preview: " + cell.preview->error;
                // DT_NOPREFIX prints an ampersand in the text as it is, instead of underlining the
                // letter after it.
                DrawTextA(dc, text.data(), static_cast<int>(text.size()), &box,
                          DT_WORDBREAK | DT_NOPREFIX);
            }
            // Set again for each cell, as a title or an error text may have changed the colour.
            SetTextColor(dc, kLabelColour);
            const std::string& label = cell.preview->entry->label;
            RECT label_box{cell.x, cell.y + cell.height + 3, cell.x + std::max(cell.width, 120),
                           cell.y + cell.height + kLabelHeight};
            DrawTextA(dc, label.data(), static_cast<int>(label.size()), &label_box,
                      DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
    }
    // Completes the drawing still batched, so that the caller can read finished pixels for the
    // PNG.
    GdiFlush();
    return sheet;
}

} // namespace

std::vector<PreviewEntry> read_preview_list(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw host::HostError(display_path(file) +
                              ": cannot be read: " + host::why_unreadable(file));
    std::vector<PreviewEntry> entries;
    std::string line;
    // Counts every line, blank ones and comments included, so that the number in a message matches
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string content = trim(line);
        if (content.empty() || content[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(content);
        // getline yields no field after a final bar, so "m | n | l |" has three fields and is
        // refused, while "m | n | l | | areas" has five and means no settings.
        for (std::string field; std::getline(stream, field, '|');)
            fields.push_back(trim(field));
        const std::string where = display_path(file) + ":" + std::to_string(number) + ": ";
        if (fields.size() < 4 || fields.size() > 5 || fields[0].empty() || fields[1].empty() ||
            (fields.size() == 5 && fields[4] != "areas"))
            throw UsageError(where + "expected MODULE | NAME | LABEL | TOKEN=VALUE ... [| areas]");
        PreviewEntry entry{fields[0], fields[1], fields[2], {}, fields.size() == 5, number};
        std::stringstream settings(fields[3]);
        try {
            // Splits at white space, so a setting cannot contain a blank.
            for (std::string setting; settings >> setting;)
                entry.settings.push_back(parse_setting(setting));
        } catch (const UsageError& error) {
            // Adds the file and line to the parser's message, which knows only the setting.
            throw UsageError(where + error.what());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns how many failures there were, 0 when all went well. Failing to make the folder or to
// write the contact sheet is not counted but thrown to the caller.
int make_previews(const std::vector<PreviewEntry>& entries, const std::filesystem::path& module_dir,
                  const std::filesystem::path& out_dir) {
    std::filesystem::create_directories(out_dir);
    std::vector<Preview> previews;
    int failures = 0;
    // A worker for each module file, reused while it lives: each preview
    // loads its module afresh in it, so nothing carries over from the last.
    std::map<std::filesystem::path, std::unique_ptr<GaugeSession>> workers;
    for (const PreviewEntry& entry : entries) {
        Preview preview{&entry, std::nullopt, {}};
        const std::filesystem::path module = module_dir / path_of(entry.module_file);
        try {
            std::unique_ptr<GaugeSession>& session = workers[module];
            // A worker that died with an earlier preview is replaced, so one crash does not cost
            // the module its remaining previews.
            if (!session || session->dead())
                session = std::make_unique<GaugeSession>(display_path(module), Isolation::module);
            session->start(module, entry.settings);
            const GaugeSession::Frame& frame = session->frame(
                {}, false,
                host::RenderOptions{.scale = entry.areas ? 2 : 1, .mouse_areas = entry.areas});
            if (!frame.picture)
                throw host::HostError("the worker drew no picture");
            const auto file = out_dir / path_of(entry.name + ".png");
            write_picture(*frame.picture, file);
            std::printf("  %s\n", display_path(file).c_str());
            // Copied because the frame belongs to the session, while the sheet is drawn after the
            // workers have finished.
            preview.picture.emplace(frame.picture->copy());
            session->kill();
        } catch (const std::exception& error) {
            preview.error = error.what();
            print_tool_line("preview " + entry.name + ": " + display_message(error.what()));
            ++failures;
        }
        // Added whether or not it worked, so the sheet has a cell for every entry in the list's
        // order.
        previews.push_back(std::move(preview));
    }
    // Workers still alive are ended in turn and their warnings printed. Trouble here adds to the
    // count as well, which can therefore exceed the number of previews that failed.
    for (auto& [module, session] : workers)
        if (session && !session->dead())
            try {
                session->finish();
                session->print_warnings();
            } catch (const std::exception& error) {
                print_tool_line(display_path(module) + ": " + display_message(error.what()));
                ++failures;
            }
    const auto sheet = out_dir / "contact-sheet.png";
    write_picture(contact_sheet(previews), sheet);
    std::printf("  %s\n", display_path(sheet).c_str());
    return failures;
}

} // namespace gauge_tool
