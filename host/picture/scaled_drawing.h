// Drawing a picture at another size, as the simulator shows a gauge at the
// size a panel gives it.
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"
#include "records.h"

namespace host {

// A stretch of a row of a scaled picture that is not wholly transparent:
// either every pixel opaque, or every pixel partly transparent.
struct PixelRun {
    int x;
    int length;
    bool opaque;
};

// A picture scaled to another size: straight ARGB words, top row first,
// with the runs of each row that show. Scaling leaves most pixels wholly
// opaque or wholly transparent: those are copied or skipped run by run.
struct ScaledPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::vector<std::uint32_t> rgb;    // argb with the alpha cleared, as a picture holds it
    std::vector<PixelRun> runs;        // row by row, left to right
    std::vector<std::size_t> row_runs; // the first run of each row, and the end
};

// `source` stretched smoothly (bilinear, with GDI+) to width x height. With
// `black_transparent`, pure black pixels of the source are left out before
// scaling, so the edges of what is drawn blend into the target instead of
// into black.
ScaledPicture scale_smoothly(const Picture& source, int width, int height, bool black_transparent);
// Blends each pixel of `over` onto `target` by its alpha, the top left at (x, y).
void blend(Picture& target, const ScaledPicture& over, int x, int y);

// Draws `source` onto `target` stretched smoothly into `box`.
void draw_scaled(Picture& target, const Picture& source, panel::Box box, bool black_transparent);

// draw_scaled that keeps its last scaling: the same picture drawn again at
// the same size (a gauge whose state did not change) costs only the blend.
class ScaledDrawing {
  public:
    void draw(Picture& target, const Picture& source, panel::Box box, bool black_transparent);

  private:
    std::vector<std::uint32_t> source_; // the pixels last scaled
    int source_width_ = 0;
    int source_height_ = 0;
    bool black_transparent_ = false;
    ScaledPicture scaled_;
};

} // namespace host
