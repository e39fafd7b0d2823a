/*
 * Stretches pictures to another size and blends or copies them onto a target, redoing only what
 * changed between draws. A ScaleTaps for each axis says which source pixels a target pixel reads,
 * and scale_span turns the taps into ARGB words for a stretch of one row. ScaledDrawing keeps a
 * whole scaling with its runs, while ScaledView keeps only the visible part. Both hold a copy of
 * the source pixels, compare it with the new ones, and follow the changed columns through the taps
 * to the pixels to scale again.
 */
#include "scaled_drawing.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace host {

namespace {

enum class Coverage { none, partial, opaque };

Coverage coverage_of(std::uint32_t argb) {
    const std::uint32_t alpha = argb >> 24;
    return alpha == 0 ? Coverage::none : alpha == 255 ? Coverage::opaque : Coverage::partial;
}

// Appends the runs of one row of straight ARGB words.
void add_row_runs(const std::uint32_t* row, int width, std::vector<PixelRun>& runs) {
    // Each pass takes the longest stretch of equal coverage, and transparent stretches leave only
    // a gap. Alphas 0, 0, 255, 255, 128 give the runs {2, 2, opaque} and {4, 1, partial}.
    for (int x = 0; x < width;) {
        const Coverage coverage = coverage_of(row[x]);
        int end = x + 1;
        while (end < width && coverage_of(row[end]) == coverage)
            ++end;
        if (coverage != Coverage::none)
            runs.push_back({x, end - x, coverage == Coverage::opaque});
        x = end;
    }
}

// Fills in a scaled picture's rgb words and runs from its argb words.
void find_runs(ScaledPicture& picture) {
    picture.rgb.resize(picture.argb.size());
    std::transform(picture.argb.begin(), picture.argb.end(), picture.rgb.begin(),
                   [](std::uint32_t word) { return word & 0x00FFFFFF; });
    picture.runs.clear();
    // The leading 0 and one end for each row make height + 1 entries, so row y owns the runs from
    // row_runs[y] up to row_runs[y + 1], even when it has none.
    picture.row_runs.assign(1, 0);
    for (int y = 0; y < picture.height; ++y) {
        add_row_runs(picture.argb.data() + static_cast<std::ptrdiff_t>(y) * picture.width,
                     picture.width, picture.runs);
        picture.row_runs.push_back(picture.runs.size());
    }
}

// Each source row's first and last column that differ from `kept` (first >
// last: none), and `kept` brought up to date; returns whether any did.
bool find_changes(const Picture& source, std::vector<std::uint32_t>& kept,
                  std::vector<std::pair<int, int>>& changes) {
    const int width = source.width();
    const int height = source.height();
    bool changed = false;
    // The mark for an unchanged row loses to real columns in the min and max of changed_span, so
    // it needs no special case there.
    changes.assign(height, {width, -1});
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* now = source.pixels() + static_cast<std::ptrdiff_t>(y) * width;
        std::uint32_t* old = kept.data() + static_cast<std::ptrdiff_t>(y) * width;
        // Whole words are compared, so a difference in the top byte alone counts as a change.
        // `kept` must already hold width * height words; the callers compare the sizes first.
        const auto first = std::mismatch(now, now + width, old).first;
        if (first == now + width)
            continue;
        int last = width - 1;
        // This needs no lower bound: it stops at `first` at the latest, which is known to differ.
        while (now[last] == old[last])
            --last;
        changes[y] = {static_cast<int>(first - now), last};
        std::copy_n(now, width, old);
        changed = true;
    }
    return changed;
}

// The scaled columns [from, to) that read a source column from low to high
// (both taps only grow along a row), or an empty range.
std::pair<int, int> columns_reading(const ScaleTaps& columns, int low, int high) {
    // A column is affected if its second tap reaches low and its first tap does not pass high.
    // Scaling 2 pixels to 4 gives first taps 0, 0, 0, 1 and second taps 1, 1, 1, 1, so a change in
    // source column 0 yields the columns [0, 3). Columns that read the pixel with weight 0 are
    // included, which costs time but changes no result.
    const auto from = std::lower_bound(columns.second.begin(), columns.second.end(), low);
    const auto to = std::upper_bound(columns.first.begin(), columns.first.end(), high);
    return {static_cast<int>(from - columns.second.begin()),
            static_cast<int>(to - columns.first.begin())};
}

// What the scaled row y reads that changed: the source columns from low to
// high, or low > high for none.
std::pair<int, int> changed_span(const std::vector<std::pair<int, int>>& changes,
                                 const ScaleTaps& rows, int y) {
    // The span joins the changes of both source rows, so it may also cover unchanged columns
    // between them.
    const auto& upper = changes[rows.first[y]];
    const auto& lower = changes[rows.second[y]];
    return {std::min(upper.first, lower.first), std::max(upper.second, lower.second)};
}

} // namespace

ScaleTaps::ScaleTaps(int source, int target) : first(target), second(target), weight(target) {
    // Pixel centres map onto pixel centres: target pixel i reads the source at
    // (i + 0.5) * source / target - 0.5, in whole 256ths, the edges held (as
    // mirrored edges would give).
    const std::int64_t span = 2 * std::int64_t{target};
    for (int i = 0; i < target; ++i) {
        // The position is kept as a fraction over 2 * target, so no floating point enters. For 2
        // pixels to 4, `at` is -2, 2, 6, 10 over 8, which gives left pixels 0, 0, 0, 1 and weights
        // 0, 64, 192, 0.
        const std::int64_t at = (2 * std::int64_t{i} + 1) * source - target;
        int left = 0;
        int fraction = 0;
        // Positions at or before the first pixel's centre stay on pixel 0, which also keeps
        // negative values out of the division.
        if (at > 0) {
            left = static_cast<int>(at / span);
            // Adding target, half of span, rounds to the nearest 256th. That can reach 256, which
            // is carried to the next pixel so that weights stay within 0 to 255.
            fraction = static_cast<int>(((at % span) * 256 + target) / span);
            if (fraction == 256) {
                ++left;
                fraction = 0;
            }
        }
        // From the last pixel's centre on, both taps rest on the last pixel, so nothing is read
        // past the edge.
        if (left >= source - 1) {
            left = source - 1;
            fraction = 0;
        }
        first[i] = left;
        second[i] = std::min(left + 1, source - 1);
        weight[i] = fraction;
    }
}

ScaleTaps ScaleTaps::nearest(int source, int target) {
    ScaleTaps taps;
    taps.first.resize(target);
    // As i is below target, the result stays below source and needs no clamp. The product is taken
    // in 64 bits so that large zooms do not overflow. Scaling 2 pixels to 4 reads 0, 0, 1, 1.
    for (int i = 0; i < target; ++i)
        taps.first[i] = static_cast<int>(std::int64_t{i} * source / target);
    // Equal taps with weight 0 let scale_span and the change tracking serve both kinds of scaling
    // without a separate path.
    taps.second = taps.first;
    taps.weight.assign(target, 0);
    return taps;
}

namespace {

// Scales pixels from..to of row y of the target into out[from..to).
void scale_span(const std::uint32_t* source, int source_width, bool black_transparent,
                const ScaleTaps& columns, const ScaleTaps& rows, int y, int from, int to,
                std::uint32_t* out) {
    // Rows and columns are those of the whole scaling, and `out` is indexed by the same columns;
    // pixels outside from..to are left as they are.
    const std::uint32_t* upper = source + static_cast<std::ptrdiff_t>(rows.first[y]) * source_width;
    const std::uint32_t* lower =
        source + static_cast<std::ptrdiff_t>(rows.second[y]) * source_width;
    const std::uint32_t fy = static_cast<std::uint32_t>(rows.weight[y]);
    for (int x = from; x < to; ++x) {
        const std::uint32_t fx = static_cast<std::uint32_t>(columns.weight[x]);
        const int left = columns.first[x];
        const int right = columns.second[x];
        const std::uint32_t pixels[4] = {upper[left] & 0x00FFFFFF, upper[right] & 0x00FFFFFF,
                                         lower[left] & 0x00FFFFFF, lower[right] & 0x00FFFFFF};
        // The four weights add up to 256 * 256 = 65536. With fx = 64 and fy = 0 they are 49152,
        // 16384, 0 and 0.
        const std::uint32_t weights[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy,
                                          fx * fy};
        // Colours weighed by coverage: a left-out pixel adds neither colour nor
        // weight, so edges keep the colour of what is drawn.
        std::uint32_t covered = 0;
        std::uint32_t sums[3] = {};
        for (int k = 0; k < 4; ++k) {
            if (black_transparent && pixels[k] == 0)
                continue;
            covered += weights[k];
            for (int channel = 0; channel < 3; ++channel)
                sums[channel] += weights[k] * ((pixels[k] >> (8 * channel)) & 0xFF);
        }
        std::uint32_t word = 0;
        // Nothing was left out, so the division is a rounded shift by 16. The largest sum, 255 *
        // 65536 plus the rounding, fits 32 bits.
        if (covered == 65536) {
            word = 0xFF000000;
            for (int channel = 0; channel < 3; ++channel)
                word |= ((sums[channel] + 32768) >> 16) << (8 * channel);
        } else if (covered != 0) {
            // The colour is divided by the covered weight, not by 65536, so it stays straight and
            // only alpha tells the coverage. A white pixel of weight 16384 among left-out black
            // ones gives alpha 64 and still colour 255.
            word = ((covered * 255 + 32768) >> 16) << 24;
            for (int channel = 0; channel < 3; ++channel)
                word |= ((sums[channel] + covered / 2) / covered) << (8 * channel);
        }
        out[x] = word;
    }
}

ScaledPicture scale_with_taps(const Picture& source, int width, int height, bool black_transparent,
                              const ScaleTaps& columns, const ScaleTaps& rows) {
    GdiFlush();
    ScaledPicture scaled{width, height, std::vector<std::uint32_t>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        scale_span(source.pixels(), source.width(), black_transparent, columns, rows, y, 0, width,
                   scaled.argb.data() + static_cast<std::ptrdiff_t>(y) * width);
    find_runs(scaled);
    return scaled;
}

} // namespace

ScaledPicture scale_smoothly(const Picture& source, int width, int height, bool black_transparent) {
    return scale_with_taps(source, width, height, black_transparent,
                           ScaleTaps(source.width(), width), ScaleTaps(source.height(), height));
}

void draw_scaled_part(Picture& target, const Picture& source, const ScaleTaps& columns,
                      const ScaleTaps& rows, int x, int y) {
    // The part ends at the target's edge or the scaling's, whichever comes first; where nothing
    // remains, the target is left untouched.
    const int width = std::min(target.width(), static_cast<int>(columns.first.size()) - x);
    const int height = std::min(target.height(), static_cast<int>(rows.first.size()) - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return;
    GdiFlush();
    // scale_span writes at the scaling's columns: a row of the whole width.
    std::vector<std::uint32_t> row(columns.first.size());
    for (int r = 0; r < height; ++r) {
        // Black is not left out here, so each word comes out opaque and its alpha can simply be
        // cleared for the target.
        scale_span(source.pixels(), source.width(), false, columns, rows, y + r, x, x + width,
                   row.data());
        std::uint32_t* out = target.pixels() + static_cast<std::ptrdiff_t>(r) * target.width();
        std::transform(row.begin() + x, row.begin() + x + width, out,
                       [](std::uint32_t word) { return word & 0x00FFFFFF; });
    }
}

void blend(Picture& target, const ScaledPicture& over, int x0, int y0) {
    const int top = std::max(0, y0);
    // The sum is taken in 64 bits, so a y0 far out cannot overflow before it is cut to the target.
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(target.height(), std::int64_t{y0} + over.height));
    GdiFlush();
    for (int y = top; y < bottom; ++y) {
        const std::size_t source_row = static_cast<std::size_t>(y - y0) * over.width;
        std::uint32_t* row = target.pixels() + static_cast<std::size_t>(y) * target.width();
        for (std::size_t i = over.row_runs[y - y0]; i < over.row_runs[y - y0 + 1]; ++i) {
            const PixelRun& run = over.runs[i];
            // The run on the target, cut to its width.
            const std::int64_t from = std::max<std::int64_t>(0, std::int64_t{x0} + run.x);
            const std::int64_t to =
                std::min<std::int64_t>(target.width(), std::int64_t{x0} + run.x + run.length);
            if (from >= to)
                continue;
            const std::size_t source = source_row + static_cast<std::size_t>(from - x0);
            // Opaque runs come from rgb, where alpha is already cleared, so they can be copied
            // without work on each pixel.
            if (run.opaque) {
                std::copy_n(over.rgb.begin() + static_cast<std::ptrdiff_t>(source), to - from,
                            row + from);
                continue;
            }
            for (std::int64_t x = from; x < to; ++x) {
                const std::uint32_t word = over.argb[source + static_cast<std::size_t>(x - from)];
                const std::uint32_t alpha = word >> 24;
                std::uint32_t& under = row[x];
                std::uint32_t blended = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const std::uint32_t a = (word >> shift) & 0xFF;
                    const std::uint32_t b = (under >> shift) & 0xFF;
                    // Adding 127 rounds the division by 255 to the nearest value: 255 at alpha 64
                    // over 0 gives 64. Only three channels are written, which leaves the top byte
                    // 0.
                    blended |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
                }
                under = blended;
            }
        }
    }
}

void draw_scaled(Picture& target, const Picture& source, panel::Box box, bool black_transparent) {
    if (box.width <= 0 || box.height <= 0)
        return;
    blend(target, scale_smoothly(source, box.width, box.height, black_transparent), box.x, box.y);
}

void ScaledDrawing::draw(Picture& target, const Picture& source, panel::Box box,
                         bool black_transparent) {
    // The box size becomes the length of vectors below, so empty and negative sizes must stop
    // here.
    if (box.width <= 0 || box.height <= 0)
        return;
    GdiFlush();
    const int width = source.width();
    const int height = source.height();
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // A new scaled_ is 0 x 0 and the box is not, so the first draw always takes this branch. The
    // box's position is not compared: a drawing that only moves costs just the blend.
    if (width != source_width_ || height != source_height_ ||
        black_transparent != black_transparent_ || box.width != scaled_.width ||
        box.height != scaled_.height) {
        columns_ = ScaleTaps(width, box.width);
        rows_ = ScaleTaps(height, box.height);
        scaled_ =
            scale_with_taps(source, box.width, box.height, black_transparent, columns_, rows_);
        source_.assign(source.pixels(), source.pixels() + count);
        source_width_ = width;
        source_height_ = height;
        black_transparent_ = black_transparent;
    } else {
        // find_changes also brings source_ up to date, and rescale_changes reads its pixels from
        // there, so this order matters.
        if (find_changes(source, source_, changes_))
            rescale_changes();
    }
    blend(target, scaled_, box.x, box.y);
}

void ScaledDrawing::rescale_changes() {
    const int width = scaled_.width;
    rescaled_rows_.assign(scaled_.height, 0);
    for (int y = 0; y < scaled_.height; ++y) {
        const auto [low, high] = changed_span(changes_, rows_, y);
        if (low > high)
            continue;
        const auto [from, to] = columns_reading(columns_, low, high);
        if (from >= to)
            continue;
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
        // The taps and the black_transparent_ flag are those of the full scaling, so the pixels
        // scaled again match their kept neighbours.
        scale_span(source_.data(), source_width_, black_transparent_, columns_, rows_, y, from, to,
                   scaled_.argb.data() + row);
        // rgb must follow argb, because blend takes opaque runs from it.
        std::transform(scaled_.argb.begin() + row + from, scaled_.argb.begin() + row + to,
                       scaled_.rgb.begin() + row + from,
                       [](std::uint32_t word) { return word & 0x00FFFFFF; });
        rescaled_rows_[y] = 1;
    }
    // The runs of the rows scaled again are found again; the others are kept.
    runs_.clear();
    // The lists are rebuilt aside, since a row scaled again may have more or fewer runs and so
    // shift the start of every later row. Kept rows are copied by the old offsets, which must stay
    // intact until the loop ends.
    row_runs_.assign(1, 0);
    for (int y = 0; y < scaled_.height; ++y) {
        if (rescaled_rows_[y])
            add_row_runs(scaled_.argb.data() + static_cast<std::ptrdiff_t>(y) * width, width,
                         runs_);
        else
            runs_.insert(runs_.end(),
                         scaled_.runs.begin() + static_cast<std::ptrdiff_t>(scaled_.row_runs[y]),
                         scaled_.runs.begin() +
                             static_cast<std::ptrdiff_t>(scaled_.row_runs[y + 1]));
        row_runs_.push_back(runs_.size());
    }
    // Swapping leaves the old lists in runs_ and row_runs_, whose room the next call uses again.
    scaled_.runs.swap(runs_);
    scaled_.row_runs.swap(row_runs_);
}

const Picture& ScaledView::draw(const Picture& source, int width, int height, bool smooth,
                                RECT view) {
    GdiFlush();
    // The view is cut to the scaling: a view from 100 to 500 on a scaling 300 wide leaves 200
    // pixels.
    const int view_width = std::min<int>(view.right, width) - view.left;
    const int view_height = std::min<int>(view.bottom, height) - view.top;
    const bool scaling_changed = source.width() != source_width_ ||
                                 source.height() != source_height_ || width != scaled_.cx ||
                                 height != scaled_.cy || smooth != smooth_;
    if (scaling_changed) {
        columns_ = ScaleTaps::of(source.width(), width, smooth);
        rows_ = ScaleTaps::of(source.height(), height, smooth);
        source_width_ = source.width();
        source_height_ = source.height();
        scaled_ = {width, height};
        smooth_ = smooth;
    }
    // The kept picture has at least one pixel each way, so there is one to return even when the
    // view lies outside the scaling.
    const bool resized = !view_ || view_->width() != std::max(view_width, 1) ||
                         view_->height() != std::max(view_height, 1);
    if (resized)
        view_.emplace(std::max(view_width, 1), std::max(view_height, 1), Picture::Unfilled{});
    if (view_width <= 0 || view_height <= 0)
        return *view_;
    // A moved view is drawn whole, as its kept pixels belong to other places of the scaling. The
    // source is copied along with it, giving the next draw something to compare with.
    if (scaling_changed || resized || at_.x != view.left || at_.y != view.top) {
        source_.assign(source.pixels(), source.pixels() + static_cast<std::size_t>(source.width()) *
                                                              source.height());
        at_ = {view.left, view.top};
        draw_scaled_part(*view_, source, columns_, rows_, view.left, view.top);
    } else if (find_changes(source, source_, changes_)) {
        redraw_changes(view.left, view.top);
    }
    return *view_;
}

void ScaledView::redraw_changes(int x, int y) {
    const int width = view_->width();
    // The row spans the whole scaling, not the view, because scale_span writes at the scaling's
    // columns.
    row_.resize(columns_.first.size());
    for (int r = 0; r < view_->height(); ++r) {
        // Row r of the view is row y + r of the scaling, which is what the row taps are indexed
        // by.
        const auto [low, high] = changed_span(changes_, rows_, y + r);
        if (low > high)
            continue;
        auto [from, to] = columns_reading(columns_, low, high);
        // The changed columns are cut to those the view shows. With x = 100, scaled column 130
        // lands on view column 30.
        from = std::max(from, x);
        to = std::min(to, x + width);
        if (from >= to)
            continue;
        // The pixels come from source_, just brought up to date by find_changes, and black stays
        // opaque as in draw_scaled_part, so a partial redraw equals a full one.
        scale_span(source_.data(), source_width_, false, columns_, rows_, y + r, from, to,
                   row_.data());
        std::uint32_t* out = view_->pixels() + static_cast<std::ptrdiff_t>(r) * width - x;
        std::transform(row_.begin() + from, row_.begin() + to, out + from,
                       [](std::uint32_t word) { return word & 0x00FFFFFF; });
    }
}

} // namespace host
