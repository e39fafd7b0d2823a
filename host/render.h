// Drawing a gauge as the host shows it, with GDI, into a 32-bpp picture of
// the background's size. The picture reflects the host's last update().
//
// What the host decides where a module leaves it open:
// - Needle: the direction (angle about the pivot) is interpolated linearly
//   between neighbouring needle-table rows, the short way round; values
//   outside the table take the nearer end row; NaN takes the first row.
// - Slider: the shift is value x scale truncated toward zero (0 for NaN,
//   clamped to the picture's extent), on each axis.
// - Icon: state k is the value truncated toward zero when the value is
//   finite and k lies in 0..state count - 1; any other value, or a state
//   whose bitmap the module lacks, shows nothing.
// - String: the box is filled with its background colour and the text drawn
//   with the element's face, weight, character set, colour and flags; the
//   font's cell height is the box height, reduced until character-count
//   digits fit the box width. Faces Wine lacks map to metric-compatible ones.
// - Pure black is transparent in every element drawn over the background.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gauge_host.h"
#include "records.h"

namespace host {

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// A 32-bpp top-down DIB section with its own memory device context.
class Picture {
  public:
    Picture(int width, int height, COLORREF fill = RGB(0, 0, 0));
    ~Picture();
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    HDC dc() const { return dc_; }
    // The pixel as a Windows colour value 0x00BBGGRR.
    COLORREF at(int x, int y) const;
    // 0x00RRGGBB words, top row first. Call GdiFlush() before reading what GDI drew.
    const std::uint32_t* pixels() const { return pixels_; }
    std::uint32_t* pixels() { return pixels_; }

    // Copies `source` onto this picture at (x, y), leaving pure black out.
    void draw_transparent(const Picture& source, int x, int y);
    // Nearest-neighbour enlargement by a whole factor.
    Picture scaled(int factor) const;
    void save_png(const std::filesystem::path& file) const;

  private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ original_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
};

// Starts GDI+ once for the life of the program.
void start_gdiplus();

// A bitmap resource of the module as a picture, or null when the module has
// no usable bitmap with this id.
std::optional<Picture> bitmap_picture(const GaugeModule& module, std::int32_t id);

struct RenderOptions {
    int scale = 1;            // whole-number enlargement, nearest neighbour
    bool mouse_areas = false; // outline every mouse area with its ids
};

struct Rendering {
    Picture picture;
    std::vector<std::string> notes; // what could not be drawn, and why
};

// Draws the gauge as of the host's last update(). Throws HostError when the
// module has no background bitmap or the scale is out of range.
Rendering render_gauge(GaugeHost& host, const RenderOptions& options = {});

// The direction, in radians clockwise from +x (y grows downward), from the
// needle's position toward the dial point the value gives. Null for a needle
// without table rows.
std::optional<double> needle_direction(const GaugeModule& module,
                                       const panel::NeedleElement& needle, double value);
// The icon state a callback's value selects, or null for an invalid value.
std::optional<int> icon_state(double value, std::uint32_t state_count);
// Pixels a slider moves for value x scale.
int slider_shift(double value, double scale);

// The face and weight the host asks GDI for in place of a module's font.
struct FontChoice {
    std::string face;
    int weight;
};
FontChoice resolve_font(std::string_view face, int weight);
bool font_installed(std::string_view face);

} // namespace host
