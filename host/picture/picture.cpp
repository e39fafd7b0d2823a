/*
 * Holds 32-bit pixel surfaces that GDI and plain loops both draw on, with filling, copying,
 * comparing and enlarging. A Picture takes a surface of its size from a process-wide pool or makes
 * a new DIB section, and gives it back on destruction; one laid over a file mapping is released
 * instead. GDI may queue its drawing, so the methods here that touch pixels call GdiFlush first,
 * while a caller using the raw pointer has to do so itself. The last function turns a module's
 * bitmap resource into such a surface.
 */
#include "picture.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "gauge_module.h"

namespace host {

namespace {

// Pictures no longer used, kept for the next picture of the same size: a
// frame makes pictures of the same sizes again and again, and a new DIB
// section costs the first touch of every page, many times over under an
// emulator. Each spare's device context has its state as new: a context that
// was used is reset as it is given up (saving and restoring a context's state
// costs more than the frame's own drawing under an emulator, so a context
// never handed out is left as it is).
struct Spare {
    int width;
    int height;
    HDC dc;
    HBITMAP bitmap;
    // The bitmap the context held at creation, selected again before the surface's own bitmap is
    // deleted.
    HGDIOBJ original;
    // This memory belongs to the bitmap and goes away with it.
    std::uint32_t* pixels;
};

class SparePictures {
  public:
    // The entry leaves the pool, so the caller owns the handles from here on. The pixels still
    // hold whatever the last user drew.
    std::optional<Spare> take(int width, int height) {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& spare) {
            return spare.width == width && spare.height == height;
        });
        if (found == spares_.end())
            return std::nullopt;
        const Spare spare = *found;
        spares_.erase(found);
        return spare;
    }

    void give(const Spare& spare, bool dc_used) {
        if (dc_used) {
            // Restoring uses up the saved state, so it is saved again at once for the next round.
            // This runs outside the lock because no other thread can reach the surface until it is
            // in the pool.
            RestoreDC(spare.dc, -1);
            SaveDC(spare.dc);
        }
        std::lock_guard lock(mutex_);
        spares_.push_back(spare);
        std::int64_t pixels = 0;
        for (const Spare& each : spares_)
            pixels += std::int64_t{each.width} * each.height;
        // Each call adds one surface and drops at most one, the oldest at the front, which is
        // enough to hold the count at 16.
        if (spares_.size() > kMaxSpares || pixels > kMaxSparePixels) {
            release(spares_.front());
            spares_.erase(spares_.begin());
        }
    }

    static void release(const Spare& spare) {
        // GDI does not delete a bitmap that is still selected, so the original goes back in first.
        SelectObject(spare.dc, spare.original);
        DeleteObject(spare.bitmap);
        DeleteDC(spare.dc);
    }

  private:
    static constexpr std::size_t kMaxSpares = 16;
    // At 4 bytes a pixel this comes to 64 MiB.
    static constexpr std::int64_t kMaxSparePixels = 16 * 1024 * 1024;
    std::mutex mutex_;
    std::vector<Spare> spares_;
};

// Never destroyed: pictures may outlive static destruction.
SparePictures& spare_pictures() {
    static auto* spares = new SparePictures;
    return *spares;
}

} // namespace

Picture::Picture(int width, int height, COLORREF colour) : Picture(width, height, Unfilled{}) {
    fill(colour);
}

void Picture::fill(COLORREF colour) {
    // COLORREF has blue on top and the pixel word has red: RGB(1, 2, 3) is 0x00030201 as a colour
    // and becomes 0x00010203 here.
    const std::uint32_t word = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) |
                               static_cast<std::uint32_t>(GetBValue(colour));
    GdiFlush();
    std::fill_n(pixels_, static_cast<std::size_t>(width_) * height_, word);
}

Picture::Picture(int width, int height, HANDLE mapping, std::uint32_t offset)
    : width_(width), height_(height), over_mapping_(true) {
    make_section(mapping, offset);
}

Picture::Picture(int width, int height, Unfilled) : width_(width), height_(height) {
    check_size();
    // A reused surface is not cleared, which is why this constructor is for callers that write
    // every pixel.
    if (const std::optional<Spare> spare = spare_pictures().take(width, height)) {
        dc_ = spare->dc;
        bitmap_ = spare->bitmap;
        original_ = spare->original;
        pixels_ = spare->pixels;
        GdiFlush();
        return;
    }
    make_section(nullptr);
}

void Picture::check_size() const {
    // The sides alone are not enough: 16384 x 4096 is exactly the largest area, while 16384 x
    // 16384 passes both side tests and is four times too big. The product is taken in 64 bits.
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxPictureSide || height_ > kMaxPictureSide ||
        static_cast<std::int64_t>(width_) * height_ > kMaxPicturePixels)
        throw HostError("a picture of " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " pixels is out of range");
}

void Picture::make_section(HANDLE mapping, std::uint32_t offset) {
    check_size();
    const int width = width_;
    const int height = height_;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, mapping, offset);
    // The destructor does not run for an object whose constructor throws, so whichever handle was
    // made is freed here.
    if (!dc_ || !bitmap_) {
        if (bitmap_)
            DeleteObject(bitmap_);
        if (dc_)
            DeleteDC(dc_);
        throw HostError("GDI cannot make a picture of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
    }
    pixels_ = static_cast<std::uint32_t*>(bits);
    original_ = SelectObject(dc_, bitmap_);
    // Saved after the bitmap is selected, so restoring this state leaves the bitmap in place.
    SaveDC(dc_); // the state a spare returns to
}

Picture::Picture(Picture&& other) noexcept
    : width_(other.width_), height_(other.height_), dc_(other.dc_), bitmap_(other.bitmap_),
      original_(other.original_), pixels_(other.pixels_), dc_handed_out_(other.dc_handed_out_),
      over_mapping_(other.over_mapping_) {
    // A null context tells the destructor that there is nothing to give up.
    other.dc_ = nullptr;
    other.bitmap_ = nullptr;
    other.pixels_ = nullptr;
}

// Swapping hands this picture's old surface to the other object, whose destructor gives it up
// later.
Picture& Picture::operator=(Picture&& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(dc_, other.dc_);
    std::swap(bitmap_, other.bitmap_);
    std::swap(original_, other.original_);
    std::swap(pixels_, other.pixels_);
    std::swap(dc_handed_out_, other.dc_handed_out_);
    std::swap(over_mapping_, other.over_mapping_);
    return *this;
}

Picture::~Picture() {
    if (dc_ && over_mapping_) {
        // Queued drawing must reach the mapped memory before the section goes, since others may
        // read it there.
        GdiFlush();
        SparePictures::release({width_, height_, dc_, bitmap_, original_, pixels_});
    } else if (dc_) {
        GdiFlush();
        spare_pictures().give({width_, height_, dc_, bitmap_, original_, pixels_}, dc_handed_out_);
    }
}

// The position is not checked: x and y must lie inside the picture.
COLORREF Picture::at(int x, int y) const {
    GdiFlush();
    const std::uint32_t word = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

Picture Picture::copy() const {
    Picture same(width_, height_, Unfilled{});
    GdiFlush();
    std::copy_n(pixels_, static_cast<std::size_t>(width_) * height_, same.pixels_);
    return same;
}

namespace {

// The rectangle of a picture that a source placed at (x, y) covers.
struct Covered {
    int left, top, right, bottom;
};

// Clips a source to the picture: 50 wide at x = 80 on a width of 100 covers 80 to 100. At x = 120,
// left is 120 and right 100, an empty area. The sums are 64-bit so a far position cannot overflow.
Covered covered(int width, int height, const Picture& source, int x, int y) {
    return {std::max(0, x), std::max(0, y),
            static_cast<int>(std::min<std::int64_t>(width, std::int64_t{x} + source.width())),
            static_cast<int>(std::min<std::int64_t>(height, std::int64_t{y} + source.height()))};
}

} // namespace

// What TransparentBlt with a black key does, pixel by pixel: GDI's own
// builds masks, which costs several times the copy.
void Picture::draw_transparent(const Picture& source, int x, int y, bool source_has_black) {
    // The caller's word is taken as given: if the source does hold pure black, it is copied as
    // black.
    if (!source_has_black)
        return draw_copy(source, x, y);
    GdiFlush();
    const Covered area = covered(width_, height_, source, x, y);
    for (int row = area.top; row < area.bottom; ++row) {
        const std::uint32_t* from =
            source.pixels_ + static_cast<std::size_t>(row - y) * source.width_;
        std::uint32_t* to = pixels_ + static_cast<std::size_t>(row) * width_;
        for (int column = area.left; column < area.right; ++column)
            if (const std::uint32_t pixel = from[column - x]; pixel & 0x00FFFFFF)
                to[column] = pixel;
    }
}

void Picture::draw_copy(const Picture& source, int x, int y) {
    GdiFlush();
    const Covered area = covered(width_, height_, source, x, y);
    // Beside the picture the width is zero or negative, so there is no span to copy.
    if (area.left >= area.right)
        return;
    for (int row = area.top; row < area.bottom; ++row)
        std::copy_n(
            source.pixels_ + static_cast<std::size_t>(row - y) * source.width_ + (area.left - x),
            area.right - area.left, pixels_ + static_cast<std::size_t>(row) * width_ + area.left);
}

bool Picture::has_pure_black() const {
    // The top byte is masked out, matching the test by which draw_transparent skips a pixel.
    GdiFlush();
    return std::any_of(pixels_, pixels_ + static_cast<std::size_t>(width_) * height_,
                       [](std::uint32_t word) { return (word & 0x00FFFFFF) == 0; });
}

// Grows one box over all rows that differ. Changes at (3, 5) and (9, 7) give left 3, top 5, width
// 7 and height 3. The other picture must be equally large, as this one's width steps through both.
std::optional<panel::Box> Picture::changed_since(const Picture& before) const {
    GdiFlush();
    int left = width_;
    int right = -1;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < height_; ++y) {
        const std::uint32_t* old_row = before.pixels_ + static_cast<std::size_t>(y) * width_;
        const std::uint32_t* new_row = pixels_ + static_cast<std::size_t>(y) * width_;
        if (std::equal(new_row, new_row + width_, old_row))
            continue;
        int first = 0;
        // Neither scan needs a bound, because the row is known to hold a differing pixel that
        // stops it.
        while (old_row[first] == new_row[first])
            ++first;
        int last = width_ - 1;
        while (old_row[last] == new_row[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (top < 0)
        return std::nullopt;
    return panel::Box{left, top, right - left + 1, bottom - top + 1};
}

// Each pixel repeated `factor` times across and down, as StretchBlt in
// COLORONCOLOR mode does for a whole factor, without GDI's general path.
Picture Picture::scaled(int factor) const {
    // The enlarged size passes through check_size, so one beyond the limits throws HostError.
    Picture larger(width_ * factor, height_ * factor, Unfilled{});
    scale_into(larger, factor);
    return larger;
}

void Picture::scale_into(Picture& larger, int factor) const {
    scale_rows_into(larger, factor, 0, height_);
}

// Writes only the matching rows of the target: factor 3 with row 2 alone fills rows 6 to 8. The
// rows must exist in this picture, and the target must be exactly the factor times as wide, since
// whole target rows are copied.
void Picture::scale_rows_into(Picture& larger, int factor, int first_row, int rows) const {
    GdiFlush();
    for (int y = first_row; y < first_row + rows; ++y) {
        const std::uint32_t* from = pixels_ + static_cast<std::size_t>(y) * width_;
        std::uint32_t* first =
            larger.pixels_ + static_cast<std::size_t>(y) * factor * larger.width_;
        if (factor == 2) {
            // The common case without a loop per pixel: twice as fast.
            for (int x = 0; x < width_; ++x) {
                first[2 * x] = from[x];
                first[2 * x + 1] = from[x];
            }
        } else {
            for (int x = 0; x < width_; ++x)
                std::fill_n(first + static_cast<std::size_t>(x) * factor, factor, from[x]);
        }
        // The first enlarged row is complete by now and is copied down for the remaining factor -
        // 1 rows.
        for (int copy = 1; copy < factor; ++copy)
            std::copy_n(first, larger.width_,
                        first + static_cast<std::size_t>(copy) * larger.width_);
    }
}

std::optional<Picture> bitmap_picture(const GaugeModule& module, std::int32_t id) {
    BitmapHandle bitmap(module.load_bitmap(id));
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap.get(), sizeof info, &info) || info.bmWidth <= 0 ||
        info.bmHeight <= 0 || info.bmWidth > kMaxPictureSide || info.bmHeight > kMaxPictureSide)
        return std::nullopt;
    Picture picture(info.bmWidth, info.bmHeight);
    HDC source = CreateCompatibleDC(picture.dc());
    {
        // The inner block ends the selection while the source context still exists; DeleteDC comes
        // after it.
        gdi::Selection selected(source, bitmap.get());
        // GDI converts from the bitmap's own depth to 32 bits during this copy.
        BitBlt(picture.dc(), 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
    }
    DeleteDC(source);
    GdiFlush();
    return picture;
}

} // namespace host
