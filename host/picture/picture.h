// A 32-bpp picture the renderer draws into, and a module's bitmap as one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "gdi_handles.h"
#include "records.h"

namespace host {

class GaugeModule;

// The largest picture side and area the host makes.
constexpr int kMaxPictureSide = 16384;
constexpr std::int64_t kMaxPicturePixels = 64LL * 1024 * 1024;

using BitmapHandle = gdi::BitmapHandle;

// A 32-bpp top-down DIB section with its own memory device context.
class Picture {
  public:
    Picture(int width, int height, COLORREF fill = RGB(0, 0, 0));
    // A picture whose pixels the caller fills at once.
    struct Unfilled {};
    Picture(int width, int height, Unfilled);
    // A picture whose pixels are a file mapping's memory from `offset` (a
    // multiple of 4), as another process sees them too: nothing is copied
    // to hand it over. The mapping must hold width * height * 4 bytes from
    // there and outlive the picture.
    Picture(int width, int height, HANDLE mapping, std::uint32_t offset = 0);
    ~Picture();
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The picture's device context. A picture whose context was handed out
    // has its context's state reset when it is given up for reuse.
    HDC dc() const {
        dc_handed_out_ = true;
        return dc_;
    }
    // The pixel as a Windows colour value 0x00BBGGRR.
    COLORREF at(int x, int y) const;
    // 0x00RRGGBB words, top row first. Call GdiFlush() before reading what GDI drew.
    const std::uint32_t* pixels() const { return pixels_; }
    std::uint32_t* pixels() { return pixels_; }

    // Every pixel the colour.
    void fill(COLORREF colour);
    // A picture of the same pixels.
    Picture copy() const;
    // Copies `source` onto this picture at (x, y), leaving pure black out.
    // A caller that knows the source has no pure black says so, and its rows
    // are then copied whole (draw_copy).
    void draw_transparent(const Picture& source, int x, int y, bool source_has_black = true);
    // Copies `source` onto this picture at (x, y), every pixel: for a source
    // without pure black, the same as draw_transparent, row by row.
    void draw_copy(const Picture& source, int x, int y);
    // Whether any pixel is pure black, which draw_transparent leaves out.
    bool has_pure_black() const;
    // The smallest box holding every pixel that differs from `before`, a
    // picture of the same size; none where the two are alike.
    std::optional<panel::Box> changed_since(const Picture& before) const;
    // Nearest-neighbour enlargement by a whole factor.
    Picture scaled(int factor) const;
    // The same onto `larger`, which is `factor` times this picture's size.
    void scale_into(Picture& larger, int factor) const;
    // The same for `rows` rows from `first_row` of this picture only.
    void scale_rows_into(Picture& larger, int factor, int first_row, int rows) const;
    // The picture as a PNG file's bytes, encoded with GDI+ (png.cpp); with
    // black_transparent, as RGBA with pure black fully transparent.
    std::vector<std::uint8_t> png(bool black_transparent = false) const;

  private:
    void check_size() const; // throws HostError for a size out of range
    void make_section(HANDLE mapping, std::uint32_t offset = 0); // null: memory of its own

    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ original_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    mutable bool dc_handed_out_ = false;
    bool over_mapping_ = false; // never kept as a spare
};

// A bitmap resource of the module as a picture, or null when the module has
// no usable bitmap with this id.
std::optional<Picture> bitmap_picture(const GaugeModule& module, std::int32_t id);

} // namespace host
