/*
 * Finds decoded bitmaps and fitted fonts by key, emptying a full map before adding to it.
 */
#include "render_cache.h"

#include <utility>

namespace host {

// The pointer holds only until a later miss finds the map full. Missing bitmaps are kept too, as
// empty optionals.
const Picture* RenderCache::bitmap(std::int32_t id) {
    auto found = bitmaps_.find(id);
    if (found == bitmaps_.end()) {
        if (bitmaps_.size() >= kMaxEntries)
            bitmaps_.clear();
        found = bitmaps_.emplace(id, bitmap_picture(module_, id)).first;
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

} // namespace host
