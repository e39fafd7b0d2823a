// Drawing a picture at another size, as the simulator shows a gauge at the
// size a panel gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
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

// Where each pixel of a row (or column) scaled from `source` to `target`
// pixels reads: the two source pixels and the second's weight in 256ths.
struct ScaleTaps {
    ScaleTaps() = default;
    ScaleTaps(int source, int target);
    // Each target pixel reads only the source pixel it lies on: at a whole
    // factor, the enlargement Picture::scaled makes.
    static ScaleTaps nearest(int source, int target);
    // Bilinear with `smooth`, else nearest.
    static ScaleTaps of(int source, int target, bool smooth) {
        return smooth ? ScaleTaps(source, target) : nearest(source, target);
    }
    std::vector<int> first;
    std::vector<int> second;
    std::vector<int> weight;
};

// `source` stretched smoothly (bilinear, pixel centres onto pixel centres,
// the edges held) to width x height. With `black_transparent`, pure black
// pixels of the source are left out, so the edges of what is drawn blend
// into the target instead of into black. Every scaled pixel depends on its
// four source pixels only, in whole numbers: a part scaled again gives what
// scaling the whole would.
ScaledPicture scale_smoothly(const Picture& source, int width, int height, bool black_transparent);
// Blends each pixel of `over` onto `target` by its alpha, the top left at (x, y).
void blend(Picture& target, const ScaledPicture& over, int x, int y);

// The part of `source` scaled by `columns` and `rows` whose top left lies at
// (x, y) of the whole scaling, drawn opaque onto `target` from its top left
// as far as the scaling reaches: a view onto a scaling too large to make.
void draw_scaled_part(Picture& target, const Picture& source, const ScaleTaps& columns,
                      const ScaleTaps& rows, int x, int y);

// Draws `source` onto `target` stretched smoothly into `box`.
void draw_scaled(Picture& target, const Picture& source, panel::Box box, bool black_transparent);

// draw_scaled that keeps its last scaling and scales again only the pixels
// that read a source pixel that changed: a gauge whose state did not change
// costs only the blend, and one that changed the blend and what it changed.
class ScaledDrawing {
  public:
    void draw(Picture& target, const Picture& source, panel::Box box, bool black_transparent);
    // The scaling as of the last draw.
    const ScaledPicture& scaled() const { return scaled_; }

  private:
    // Scales again what reads the changed source rows (changes_).
    void rescale_changes();

    std::vector<std::uint32_t> source_; // the pixels last scaled
    int source_width_ = 0;
    int source_height_ = 0;
    bool black_transparent_ = false;
    ScaleTaps columns_;
    ScaleTaps rows_;
    ScaledPicture scaled_;
    // Kept room: each source row's first and last changed column (first >
    // last: unchanged), the scaled rows scaled again, the runs rebuilt.
    std::vector<std::pair<int, int>> changes_;
    std::vector<char> rescaled_rows_;
    std::vector<PixelRun> runs_;
    std::vector<std::size_t> row_runs_;
};

// A view onto the scaling of a picture to a size too large to make (the
// viewer's zoom), kept between draws: a draw scales again only the view's
// pixels that read a source pixel that changed since the last one, unless
// the view moved, or the scaling or the source's size changed.
class ScaledView {
  public:
    // The part of `source` scaled to width x height (bilinear with `smooth`,
    // else each pixel enlarged whole) whose top left lies at (x, y) of the
    // scaling, as large as the view, cut to the scaling.
    const Picture& draw(const Picture& source, int width, int height, bool smooth, RECT view);

  private:
    void redraw_changes(int x, int y);

    std::optional<Picture> view_;
    std::vector<std::uint32_t> source_; // the pixels last scaled
    int source_width_ = 0;
    int source_height_ = 0;
    SIZE scaled_{0, 0};
    bool smooth_ = false;
    POINT at_{-1, -1};
    ScaleTaps columns_;
    ScaleTaps rows_;
    std::vector<std::pair<int, int>> changes_;
    std::vector<std::uint32_t> row_;
};

} // namespace host
