// What the element kinds draw with: the picture being drawn, the module's
// bitmaps as pictures (kept by the host's render cache), and notes on what
// could not be drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "records.h"
#include "render_cache.h"

namespace host {

class Painter {
  public:
    Painter(const GaugeModule& module, RenderCache& cache, Picture& canvas,
            std::vector<std::string>& notes)
        : module_(module), cache_(cache), canvas_(canvas), notes_(notes) {}

    const GaugeModule& module() const { return module_; }
    Picture& canvas() { return canvas_; }
    RenderCache& cache() { return cache_; }

    // "the needle at (10, 20) <what>", kept with the rendering.
    void note(const panel::ElementHeader& element, const std::string& what);
    // The module's bitmap as a picture; noted and null when the module lacks it.
    const KeptBitmap* kept_bitmap(const panel::ElementHeader& element, std::int32_t id);
    const Picture* bitmap(const panel::ElementHeader& element, std::int32_t id);
    // The bitmap with its offset point on the element's position, shifted.
    void draw_bitmap(const panel::ElementHeader& element, std::int32_t id, int shift_x = 0,
                     int shift_y = 0);

    // Where a bitmap's corner lands: position less offset plus shift, worked
    // out wide and held well off the picture, since a module's values may lie
    // anywhere in 32 bits.
    static int placed(std::int32_t position, std::int32_t offset, int shift = 0);

  private:
    const GaugeModule& module_;
    RenderCache& cache_;
    Picture& canvas_;
    std::vector<std::string>& notes_;
};

} // namespace host
