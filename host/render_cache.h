// What drawing a gauge keeps for the life of its host instead of a frame:
// the module's bitmaps decoded into pictures, and the fonts of its string
// elements resolved and fitted to their boxes. A module's resources do not
// change while it is loaded, and a fitted font depends only on what the
// element asks for, which is the key it is kept under.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gdi_handles.h"
#include "picture.h"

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
};

class RenderCache {
  public:
    explicit RenderCache(const GaugeModule& module) : module_(module) {}

    // The module's bitmap as a picture, or null when the module lacks it.
    const Picture* bitmap(std::int32_t id);

    const FittedFont* font(const FontRequest& request) const;
    const FittedFont& keep_font(const FontRequest& request, FittedFont font);

  private:
    // Past this many bitmaps or fonts (a module's values may ask for any id
    // or box), the cache starts again rather than grow without bound.
    static constexpr std::size_t kMaxEntries = 1024;

    const GaugeModule& module_;
    std::map<std::int32_t, std::optional<Picture>> bitmaps_;
    std::map<FontRequest, FittedFont> fonts_;
};

} // namespace host
