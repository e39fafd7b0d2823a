/*
 * Keeps decoded bitmaps, fitted fonts, drawn texts and glyph sets, a map for each. Bitmaps and
 * glyph sets are made here on a miss, while fonts and texts are looked up by the caller and handed
 * in when missing. A map at its limit is emptied whole before an insertion, so pointers and
 * references into it must not be held across one.
 */
#include "render_cache.h"

#include <utility>

namespace host {

const KeptBitmap* RenderCache::kept_bitmap(std::int32_t id) {
    auto found = bitmaps_.find(id);
    if (found == bitmaps_.end()) {
        if (bitmaps_.size() >= kMaxEntries)
            bitmaps_.clear();
        // An id without a picture is kept as an empty entry, so it is not looked up in the module
        // again.
        std::optional<KeptBitmap> kept;
        if (std::optional<Picture> picture = bitmap_picture(module_, id)) {
            const bool has_black = picture->has_pure_black();
            // Both facts are read before the picture is moved from.
            const PixelBox opaque = opaque_box(*picture);
            kept.emplace(KeptBitmap{std::move(*picture), has_black, opaque});
        }
        found = bitmaps_.emplace(id, std::move(kept)).first;
    }
    return found->second ? &*found->second : nullptr;
}

const FittedFont* RenderCache::font(const FontRequest& request) const {
    auto found = fonts_.find(request);
    return found == fonts_.end() ? nullptr : &found->second;
}

const FittedFont& RenderCache::keep_font(const FontRequest& request, FittedFont font) {
    if (fonts_.size() >= kMaxEntries)
        fonts_.clear();
    return fonts_.insert_or_assign(request, std::move(font)).first->second;
}

DrawnText* RenderCache::drawn_text(const void* element) {
    auto found = texts_.find(element);
    return found == texts_.end() ? nullptr : &found->second;
}

DrawnText& RenderCache::keep_drawn_text(const void* element, DrawnText drawn) {
    if (texts_.size() >= kMaxEntries)
        texts_.clear();
    return texts_.insert_or_assign(element, std::move(drawn)).first->second;
}

std::optional<DrawnText> RenderCache::take_drawn_text(const void* element) {
    auto found = texts_.find(element);
    if (found == texts_.end())
        return std::nullopt;
    std::optional<DrawnText> taken(std::move(found->second));
    texts_.erase(found);
    return taken;
}

const GlyphText* RenderCache::glyph_text(const TextStyle& style, const TextLook& look) {
    auto found = glyphs_.find(style);
    if (found == glyphs_.end()) {
        if (glyphs_.size() >= kMaxGlyphSets)
            glyphs_.clear();
        // A null result is kept too; `look` counts only on a miss.
        found = glyphs_.emplace(style, GlyphText::make(look)).first;
    }
    return found->second.get();
}

} // namespace host
