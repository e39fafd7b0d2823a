#pragma once

// A drawing surface backed by a GDI DIB section. Drawings use logical pixel
// coordinates; the canvas may render at a multiple of the final size and
// average the samples down, which smooths edges and text.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gdi_handles.h"

namespace bitmap_gen {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(Rgb, Rgb) = default;
};

// The host shows pure black as transparent.
inline constexpr Rgb transparent_black{0, 0, 0};

struct Point {
    double x = 0;
    double y = 0;
};

// Half-open: covers x in [left, right) and y in [top, bottom).
struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct Font {
    std::string face = "Liberation Sans";
    double pixel_height = 12; // em height in logical pixels
    int weight = FW_NORMAL;
};

enum class Align { left, centre, right };

// A plain RGB picture at its final size.
class Image {
  public:
    Image(int width, int height, Rgb fill = transparent_black);

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const { return pixels_[index(x, y)]; }
    void set(int x, int y, Rgb colour) { pixels_[index(x, y)] = colour; }
    std::span<const Rgb> pixels() const { return pixels_; }

  private:
    std::size_t index(int x, int y) const;

    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

class Canvas {
  public:
    // supersample: samples per logical pixel along each axis (1 = draw exactly
    // at the final size).
    Canvas(int width, int height, int supersample = 1);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    void clear(Rgb colour);
    void fill_rect(Rect area, Rgb colour);
    void fill_ellipse(Rect bounds, Rgb colour);
    void fill_polygon(std::span<const Point> corners, Rgb colour);
    void outline_polygon(std::span<const Point> corners, Rgb colour, double line_width);
    // Flat ends at a and b.
    void line(Point a, Point b, Rgb colour, double line_width);

    // Draws text with its horizontal anchor per align and anchor.y at the
    // vertical middle of capitals and digits. Returns the text cell.
    Rect text(std::string_view text, Point anchor, const Font& font, Rgb colour,
              Align align = Align::centre);
    // Width and height of the text cell in logical pixels.
    Point text_size(std::string_view text, const Font& font);
    // Height of capitals and digits in logical pixels.
    double cap_height(const Font& font);

    // Per-sample painting: shader gets the logical coordinates of each sample
    // centre inside area and returns the colour to put there, or nothing to
    // leave it.
    using Shader = std::function<std::optional<Rgb>(double x, double y)>;
    void shade(Rect area, const Shader& shader);

    // Colours that must keep their exact value when the picture is reduced
    // to a 256-colour palette.
    void pin_colour(Rgb colour);
    std::span<const Rgb> pinned_colours() const { return pinned_; }

    // The picture at its final size (samples averaged).
    Image image() const;

  private:
    class FontSelection;

    int device(double logical) const;
    POINT device(Point logical) const;
    std::vector<POINT> device(std::span<const Point> logical) const;
    std::uint32_t sample(int x, int y) const;
    double device_cap_height() const; // of the selected font
    void fill_device_polygon(std::span<const POINT> corners, Rgb colour);

    int width_;
    int height_;
    int scale_;
    gdi::DcHandle dc_;
    gdi::Object bitmap_;
    HGDIOBJ original_bitmap_ = nullptr;
    std::uint32_t* samples_ = nullptr;
    std::vector<Rgb> pinned_;
};

} // namespace bitmap_gen
