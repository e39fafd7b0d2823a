// A line of text composed from glyphs GDI drew once each. DrawTextA costs
// tens of microseconds a text, most of a frame whose text changes; copying
// the glyphs' pixels costs a fraction of one. Composing is only used where it
// has been seen to give DrawTextA's pixels exactly: printable ASCII, one
// line, each glyph's ink within its own advance (so no two glyphs blend into
// the same pixel) and advances that add up to the line's extent.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "picture.h"

namespace host {

// All but the text that decides what DrawTextA draws in a box.
struct TextLook {
    HFONT font;
    int width;
    int height;
    COLORREF text_colour;
    COLORREF background;
    UINT flags;
};

// The box filled with the background and `text` drawn by DrawTextA, as the
// host has always drawn a string element.
void draw_text_with_gdi(const TextLook& look, std::string_view text, Picture& layer);

class GlyphText {
  public:
    // The glyphs of the look's font, checked against DrawTextA over every
    // printable character in the look's box; null where composing does not
    // give DrawTextA's pixels or the flags ask for more than one plain line.
    static std::unique_ptr<GlyphText> make(const TextLook& look);

    // Draws `text` into `layer`, the look's box, as draw_text_with_gdi does;
    // false, with the layer untouched, for a text holding a character it
    // cannot compose. `has_black` is false only when no pixel is pure black.
    // `before`, when given, is the text the layer holds as composed here:
    // then only the glyphs that differ are drawn again (a value that moves
    // changes a digit or two).
    bool compose(std::string_view text, Picture& layer, bool& has_black,
                 const std::string_view* before = nullptr) const;

  private:
    static constexpr unsigned char kFirst = 0x20;
    static constexpr unsigned char kLast = 0x7E;

    struct Glyph {
        bool usable = false;
        bool has_black = false;
        int advance = 0;
        int top = 0; // of its first row of ink, from the line's top
        int rows = 0;
        std::vector<std::uint32_t> pixels; // advance x rows
    };

    explicit GlyphText(const TextLook& look)
        : width_(look.width), height_(look.height), flags_(look.flags) {}
    bool draw_glyphs(const TextLook& look);
    void keep_glyph(Glyph& glyph, const Picture& cell, int margin, int advance) const;
    bool draws_as_gdi(const TextLook& look) const;
    const Glyph* glyph(char c) const;
    int left_of(int extent) const;
    int extent_of(std::string_view text) const;
    // The glyph's cell, its advance wide and as high as its ink, at x:
    // drawn, or filled with the background.
    void paint(const Glyph& glyph, int x, Picture& layer, bool erase) const;

    int width_;
    int height_;
    UINT flags_;
    std::uint32_t background_ = 0; // as the layer's pixels hold it
    int line_top_ = 0;
    std::array<Glyph, kLast - kFirst + 1> glyphs_;
};

} // namespace host
