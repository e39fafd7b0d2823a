// A string element's text drawn into a layer the size of its box: the font
// fitted to the box, and the text composed from kept glyphs where that gives
// DrawTextA's pixels, else drawn by DrawTextA.
#pragma once

#include <windows.h>

#include <optional>

#include "render_cache.h"

namespace host {

// The font the request asks for (or its stand-in), its cell height the box
// height, less while the digits are too wide for the box.
FittedFont fit_font(const FontRequest& request);

// Fills `wanted.layer` and `wanted.layer_has_black`, reusing the layer of
// `last`, the element's text as drawn before, when it has the same size.
void draw_text_layer(RenderCache& cache, const FittedFont& font, DrawnText& wanted,
                     std::optional<DrawnText> last);

} // namespace host
