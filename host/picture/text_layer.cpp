/*
 * Fits a font to a text box by lowering its cell height until a row of zeros is narrow enough, and
 * renders a string into a picture of the box's size. Drawing tries kept glyphs first and falls
 * back to GDI. The finished picture is stored in the record passed in, so a later call can take it
 * back through `last` and, with an unchanged look, start from the text already in it.
 */
#include "text_layer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "fonts.h"

namespace host {

FittedFont fit_font(const FontRequest& request) {
    Picture probe(1, 1);
    HDC dc = probe.dc();
    const FontChoice font = resolve_font(request.face, request.weight);
    const std::string digits(static_cast<std::size_t>(request.characters), '0');
    gdi::FontHandle handle;
    for (int cell = request.height; cell >= 1; --cell) {
        handle.reset(CreateFontA(cell, 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                                 static_cast<BYTE>(request.charset), OUT_TT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, font.face.c_str()));
        gdi::Selection selected(dc, handle.get());
        SIZE extent{};
        GetTextExtentPoint32A(dc, digits.c_str(), request.characters, &extent);
        if (extent.cx <= request.width)
            break;
        // Jumps close to the fitting height instead of trying each one. With cell 40, width 100
        // and a measured 160, 40 * 100 / 160 + 1 is 26, and the loop's decrement makes it 25. The
        // division is reached only when extent.cx exceeds the width.
        cell = std::min(
            cell, static_cast<int>(static_cast<long long>(cell) * request.width / extent.cx) + 1);
    }
    gdi::Selection selected(dc, handle.get());
    char used[LF_FACESIZE] = {};
    GetTextFaceA(dc, LF_FACESIZE, used);
    return {std::move(handle), font.face, used, _stricmp(used, font.face.c_str()) != 0};
}

void draw_text_layer(RenderCache& cache, const FittedFont& font, DrawnText& wanted,
                     std::optional<DrawnText> last) {
    const int width = wanted.request.width;
    const int height = wanted.request.height;
    const TextLook look{.font = font.handle.get(),
                        .width = width,
                        .height = height,
                        .text_colour = wanted.text_colour & 0x00FFFFFF,
                        .background = wanted.background_colour & 0x00FFFFFF,
                        .flags = wanted.flags};
    const bool same_look = last && last->same_look(wanted);
    std::optional<Picture> layer;
    bool reused = false;
    // Only the size has to match for the picture to be reused; a changed look merely means that
    // its old content counts for nothing below.
    if (last && last->layer && last->layer->width() == width && last->layer->height() == height) {
        layer = std::move(last->layer);
        reused = true;
    } else {
        layer.emplace(width, height, Picture::Unfilled{});
    }
    // Glyphs are made for a look whose text has changed, the text of a value
    // that moves, not for every look a module shows once.
    const GlyphText* glyphs = same_look ? cache.glyph_text({wanted.request, wanted.text_colour,
                                                            wanted.background_colour, wanted.flags},
                                                           look)
                                        : nullptr;
    const std::string_view before = same_look ? std::string_view(last->text) : "";
    const bool composed_before = reused && same_look && last->composed;
    bool has_black = true;
    // The old text is passed on only if this very picture still holds it, composed from glyphs in
    // the same look. In every other case compose gets null and cannot build on what the layer
    // contains.
    wanted.composed = glyphs && glyphs->compose(wanted.text, *layer, has_black,
                                                composed_before ? &before : nullptr);
    if (!wanted.composed) {
        draw_text_with_gdi(look, wanted.text, *layer);
        // GDI drawing does not report whether it left pure black pixels, so the layer is searched
        // for them.
        has_black = layer->has_pure_black();
    }
    wanted.layer = std::move(layer);
    wanted.layer_has_black = has_black;
}

} // namespace host
