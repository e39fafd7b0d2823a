#include "scaled_drawing.h"

#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <algorithm>
#include <vector>

#include "errors.h"

namespace host {

namespace {

enum class Coverage { none, partial, opaque };

Coverage coverage_of(std::uint32_t argb) {
    const std::uint32_t alpha = argb >> 24;
    return alpha == 0 ? Coverage::none : alpha == 255 ? Coverage::opaque : Coverage::partial;
}

// Fills in a scaled picture's rgb words and runs from its argb words.
void find_runs(ScaledPicture& picture) {
    picture.rgb.resize(picture.argb.size());
    std::transform(picture.argb.begin(), picture.argb.end(), picture.rgb.begin(),
                   [](std::uint32_t word) { return word & 0x00FFFFFF; });
    picture.runs.clear();
    picture.row_runs.assign(1, 0);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* row =
            picture.argb.data() + static_cast<std::ptrdiff_t>(y) * picture.width;
        for (int x = 0; x < picture.width;) {
            const Coverage coverage = coverage_of(row[x]);
            int end = x + 1;
            while (end < picture.width && coverage_of(row[end]) == coverage)
                ++end;
            if (coverage != Coverage::none)
                picture.runs.push_back({x, end - x, coverage == Coverage::opaque});
            x = end;
        }
        picture.row_runs.push_back(picture.runs.size());
    }
}

} // namespace

ScaledPicture scale_smoothly(const Picture& source, int width, int height, bool black_transparent) {
    start_gdiplus();
    GdiFlush();
    // The source as straight ARGB: opaque, except pure black when it is transparent.
    const int source_width = source.width();
    const int source_height = source.height();
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(source_width) * source_height);
    std::transform(source.pixels(), source.pixels() + argb.size(), argb.begin(),
                   [&](std::uint32_t word) {
                       const std::uint32_t rgb = word & 0x00FFFFFF;
                       return black_transparent && rgb == 0 ? 0u : 0xFF000000 | rgb;
                   });
    Gdiplus::Bitmap from(source_width, source_height, source_width * 4, PixelFormat32bppARGB,
                         reinterpret_cast<BYTE*>(argb.data()));
    Gdiplus::Bitmap to(width, height, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&to);
        graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        // Mirrored edges keep the border pixels from fading out.
        Gdiplus::ImageAttributes edges;
        edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        if (graphics.DrawImage(&from, Gdiplus::Rect(0, 0, width, height), 0, 0, source_width,
                               source_height, Gdiplus::UnitPixel, &edges) != Gdiplus::Ok)
            throw HostError("GDI+ cannot scale a picture to " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels");
    }
    Gdiplus::BitmapData locked{};
    Gdiplus::Rect whole(0, 0, width, height);
    if (to.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) !=
        Gdiplus::Ok)
        throw HostError("GDI+ cannot read a scaled picture");
    ScaledPicture scaled{width, height, std::vector<std::uint32_t>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(locked.Scan0) +
                                                   static_cast<std::ptrdiff_t>(y) * locked.Stride);
        std::copy_n(row, width, scaled.argb.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    to.UnlockBits(&locked);
    find_runs(scaled);
    return scaled;
}

void blend(Picture& target, const ScaledPicture& over, int x0, int y0) {
    const int top = std::max(0, y0);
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
    if (box.width <= 0 || box.height <= 0)
        return;
    GdiFlush();
    const std::size_t count = static_cast<std::size_t>(source.width()) * source.height();
    const bool same = source.width() == source_width_ && source.height() == source_height_ &&
                      black_transparent == black_transparent_ && box.width == scaled_.width &&
                      box.height == scaled_.height &&
                      std::equal(source.pixels(), source.pixels() + count, source_.begin());
    if (!same) {
        scaled_ = scale_smoothly(source, box.width, box.height, black_transparent);
        source_.assign(source.pixels(), source.pixels() + count);
        source_width_ = source.width();
        source_height_ = source.height();
        black_transparent_ = black_transparent;
    }
    blend(target, scaled_, box.x, box.y);
}

} // namespace host
