/*
 * Stretches one 32-bit picture into a box on another by way of two GDI+ bitmaps. The source pixels
 * are rewritten as ARGB words, drawn at the box's size into a transparent bitmap, then read back
 * under a lock and mixed into the target's pixels by their alpha. Parts of the box outside the
 * target are scaled with the rest but skipped when blending.
 */
#include "scaled_drawing.h"

#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <algorithm>
#include <vector>

#include "errors.h"

namespace host {

void draw_scaled(Picture& target, const Picture& source, panel::Box box, bool black_transparent) {
    if (box.width <= 0 || box.height <= 0)
        return;
    start_gdiplus();
    // GDI batches drawing calls, so anything still pending on a picture has to land before its
    // pixels are read and written directly.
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
    // GDI+ works on this array in place and makes no copy, so argb must outlive the bitmap.
    Gdiplus::Bitmap from(source_width, source_height, source_width * 4, PixelFormat32bppARGB,
                         reinterpret_cast<BYTE*>(argb.data()));
    Gdiplus::Bitmap to(box.width, box.height, PixelFormat32bppARGB);
    {
        // The inner block ends the Graphics before the bitmap is locked for reading.
        Gdiplus::Graphics graphics(&to);
        graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        // Mirrored edges keep the border pixels from fading out.
        Gdiplus::ImageAttributes edges;
        edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        if (graphics.DrawImage(&from, Gdiplus::Rect(0, 0, box.width, box.height), 0, 0,
                               source_width, source_height, Gdiplus::UnitPixel,
                               &edges) != Gdiplus::Ok)
            throw HostError("GDI+ cannot scale a picture to " + std::to_string(box.width) + " x " +
                            std::to_string(box.height) + " pixels");
    }
    Gdiplus::BitmapData scaled{};
    Gdiplus::Rect whole(0, 0, box.width, box.height);
    if (to.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &scaled) !=
        Gdiplus::Ok)
        throw HostError("GDI+ cannot read a scaled picture");
    // Blends each scaled pixel over the target by its alpha.
    const int left = std::max(0, box.x);
    const int top = std::max(0, box.y);
    // Added in 64 bits, since x plus width can exceed an int.
    const int right =
        static_cast<int>(std::min<std::int64_t>(target.width(), std::int64_t{box.x} + box.width));
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(target.height(), std::int64_t{box.y} + box.height));
    std::uint32_t* pixels = target.pixels();
    for (int y = top; y < bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const BYTE*>(scaled.Scan0) +
            static_cast<std::ptrdiff_t>(y - box.y) * scaled.Stride);
        for (int x = left; x < right; ++x) {
            const std::uint32_t over = row[x - box.x];
            const std::uint32_t alpha = over >> 24;
            if (alpha == 0)
                continue;
            std::uint32_t& under = pixels[static_cast<std::size_t>(y) * target.width() + x];
            std::uint32_t blended = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t a = (over >> shift) & 0xFF;
                const std::uint32_t b = (under >> shift) & 0xFF;
                // Adding 127 rounds to the nearest step: 200 at alpha 128 over 100 gives 38300 +
                // 127, divided by 255, which is 150. The loop covers the three colour bytes, so
                // the top byte of a blended pixel becomes zero.
                blended |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
            }
            under = blended;
        }
    }
    to.UnlockBits(&scaled);
}

} // namespace host
