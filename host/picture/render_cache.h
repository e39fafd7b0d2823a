// What drawing a gauge keeps for the life of its host instead of a frame:
// the module's bitmaps decoded into pictures, and the fonts of its string
// elements resolved and fitted to their boxes. A module's resources do not
// change while it is loaded, and a fitted font depends only on what the
// element asks for, which is the key it is kept under.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdi_handles.h"
#include "glyph_text.h"
#include "picture.h"
#include "turned_picture.h"

namespace host {

class GaugeModule;

// What a string element asks for: its font and the box its digits must fit.
struct FontRequest {
    std::string face;
    int weight;
    int charset;
    int characters;
    int width;
    int height;
    auto operator<=>(const FontRequest&) const = default;
};

struct FittedFont {
    gdi::FontHandle handle;
    std::string resolved_face; // what the host asked GDI for
    std::string used_face;     // what GDI chose
    bool face_replaced;        // GDI chose another face than the host asked for
};

// A string element's text as last drawn, with all that decides the drawing.
struct DrawnText {
    FontRequest request;
    std::string text;
    std::uint32_t text_colour;
    std::uint32_t background_colour;
    std::uint32_t flags;
    std::optional<Picture> layer; // drawn when the cache keeps it
    bool layer_has_black = true;
    bool composed = false; // the layer holds the text as the look's glyphs compose it
    bool same_look(const DrawnText& other) const {
        return request == other.request && text_colour == other.text_colour &&
               background_colour == other.background_colour && flags == other.flags;
    }
    bool same_drawing(const DrawnText& other) const {
        return same_look(other) && text == other.text;
    }
};

// What a string element's glyphs are kept under: all that decides them.
struct TextStyle {
    FontRequest request;
    std::uint32_t text_colour;
    std::uint32_t background_colour;
    std::uint32_t flags;
    auto operator<=>(const TextStyle&) const = default;
};

// A module's bitmap as a picture, with whether black is left out of it when
// drawn: a bitmap without pure black is copied row by row; a turned one is
// worked out only over the box of its pixels that are not black.
struct KeptBitmap {
    Picture picture;
    bool has_black;
    PixelBox opaque;
};

class RenderCache {
  public:
    explicit RenderCache(const GaugeModule& module) : module_(module) {}

    // The module's bitmap as a picture, or null when the module lacks it.
    const KeptBitmap* kept_bitmap(std::int32_t id);
    const Picture* bitmap(std::int32_t id) {
        const KeptBitmap* kept = kept_bitmap(id);
        return kept ? &kept->picture : nullptr;
    }

    const FittedFont* font(const FontRequest& request) const;
    const FittedFont& keep_font(const FontRequest& request, FittedFont font);

    // The element's text as last drawn, or null.
    DrawnText* drawn_text(const void* element);
    DrawnText& keep_drawn_text(const void* element, DrawnText drawn);
    // The element's text as last drawn, no longer kept.
    std::optional<DrawnText> take_drawn_text(const void* element);

    // The glyphs of the style, made with `look` at its first use; null where
    // the style's texts cannot be composed from glyphs.
    const GlyphText* glyph_text(const TextStyle& style, const TextLook& look);

    // A picture of this size kept from frame to frame: an enlarged frame is
    // drawn there at its own size first, without making a DIB section each
    // time.
    Picture& own_size_canvas(int width, int height) {
        if (!canvas_ || canvas_->width() != width || canvas_->height() != height)
            canvas_.emplace(width, height, Picture::Unfilled{});
        return *canvas_;
    }

  private:
    // Past this many bitmaps or fonts (a module's values may ask for any id
    // or box), the cache starts again rather than grow without bound.
    static constexpr std::size_t kMaxEntries = 1024;
    // Each set holds every printable glyph's pixels.
    static constexpr std::size_t kMaxGlyphSets = 64;

    const GaugeModule& module_;
    std::map<std::int32_t, std::optional<KeptBitmap>> bitmaps_;
    std::map<FontRequest, FittedFont> fonts_;
    std::map<const void*, DrawnText> texts_;
    std::map<TextStyle, std::unique_ptr<GlyphText>> glyphs_;
    std::optional<Picture> canvas_;
};

} // namespace host
