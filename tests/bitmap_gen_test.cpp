// The bitmap generator: what the gauge modules get must load through GDI as
// an 8-bit bitmap of the right size, keep pure black (the host's transparent
// colour) for exactly the black pixels, and keep pinned colours exact.

#include "bmp_writer.h"
#include "canvas.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bitmap_gen::Canvas;
using bitmap_gen::Image;
using bitmap_gen::Rgb;

constexpr Rgb black{0, 0, 0};

struct LoadedBitmap {
    int bits_per_pixel;
    Image image;
};

// Reads a BMP file the way a module's resources are read: through LoadImage.
LoadedBitmap load_with_gdi(const std::filesystem::path& path) {
    HANDLE handle = LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                               LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    if (handle == nullptr) {
        throw std::runtime_error("LoadImage failed for " + path.string());
    }
    DIBSECTION dib{};
    GetObjectW(handle, sizeof dib, &dib);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, handle);
    RGBQUAD palette[256] = {};
    GetDIBColorTable(dc, 0, 256, palette);
    SelectObject(dc, previous);
    DeleteDC(dc);

    LoadedBitmap loaded{dib.dsBm.bmBitsPixel, Image(dib.dsBm.bmWidth, dib.dsBm.bmHeight)};
    const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    const bool bottom_up = dib.dsBmih.biHeight > 0;
    for (int y = 0; y < loaded.image.height() && loaded.bits_per_pixel == 8; ++y) {
        const int row = bottom_up ? loaded.image.height() - 1 - y : y;
        for (int x = 0; x < loaded.image.width(); ++x) {
            const RGBQUAD entry = palette[bits[row * dib.dsBm.bmWidthBytes + x]];
            loaded.image.set(x, y, {entry.rgbRed, entry.rgbGreen, entry.rgbBlue});
        }
    }
    DeleteObject(handle);
    return loaded;
}

class BmpFile : public testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove(path_); }

    LoadedBitmap write_and_load(const Image& image, std::span<const Rgb> pinned = {}) {
        bitmap_gen::write_bmp8(image, path_, pinned);
        return load_with_gdi(path_);
    }

    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() /
        ("bitmap_gen_test_" + std::to_string(GetCurrentProcessId()) + ".bmp");
};

// Sizes chosen so that rows need 0 to 3 bytes of padding.
class FewColours : public BmpFile, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(FewColours, EveryPixelSurvivesExactly) {
    const auto [width, height] = GetParam();
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int shade = (x * 7 + y * 13) % 255; // 255 colours plus black
            image.set(x, y,
                      (x + y) % 5 == 0 ? black : Rgb{255, static_cast<std::uint8_t>(shade), 3});
        }
    }

    const LoadedBitmap loaded = write_and_load(image);

    EXPECT_EQ(loaded.bits_per_pixel, 8);
    ASSERT_EQ(loaded.image.width(), width);
    ASSERT_EQ(loaded.image.height(), height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(loaded.image.at(x, y), image.at(x, y)) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RowPadding, FewColours,
                         testing::Values(std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2},
                                         std::pair{5, 7}, std::pair{137, 18}, std::pair{334, 371}));

struct ManyColourCase {
    const char* name;
    std::function<Rgb(int x, int y)> colour;
};

class ManyColours : public BmpFile, public testing::WithParamInterface<ManyColourCase> {};

// Far more than 256 colours, with black patches and a few small patches of
// named colours that are too rare to earn a palette entry by frequency.
TEST_P(ManyColours, BlackAndPinnedColoursStayExactAndNothingElseTurnsBlack) {
    const std::vector<Rgb> pinned = {{8, 8, 8}, {41, 41, 41}, {16, 16, 24}, {255, 132, 66}};
    constexpr int size = 256;
    Image image(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            image.set(x, y, GetParam().colour(x, y));
        }
    }
    for (int i = 0; i < 40; ++i) {
        image.set(i * 6 % size, i * 11 % size, black);
        image.set(3 + i, 200, pinned[i % pinned.size()]);
    }

    const LoadedBitmap loaded = write_and_load(image, pinned);

    EXPECT_EQ(loaded.bits_per_pixel, 8);
    ASSERT_EQ(loaded.image.width(), size);
    ASSERT_EQ(loaded.image.height(), size);
    long long total_error = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Rgb before = image.at(x, y);
            const Rgb after = loaded.image.at(x, y);
            ASSERT_EQ(before == black, after == black)
                << "at " << x << ", " << y << ": (" << int{before.r} << "," << int{before.g} << ","
                << int{before.b} << ")";
            if (std::find(pinned.begin(), pinned.end(), before) != pinned.end()) {
                ASSERT_EQ(after, before) << "pinned colour at " << x << ", " << y;
            }
            total_error += std::abs(before.r - after.r) + std::abs(before.g - after.g) +
                           std::abs(before.b - after.b);
        }
    }
    // A sane palette, not merely a legal one.
    EXPECT_LT(static_cast<double>(total_error) / (size * size * 3), 8.0);
}

INSTANTIATE_TEST_SUITE_P(
    Quantised, ManyColours,
    testing::Values(ManyColourCase{"Rainbow",
                                   [](int x, int y) {
                                       return Rgb{static_cast<std::uint8_t>(x),
                                                  static_cast<std::uint8_t>(y),
                                                  static_cast<std::uint8_t>((x + y) / 2)};
                                   }},
                    // Almost all pixels are within a few steps of black.
                    ManyColourCase{"NearlyBlack",
                                   [](int x, int y) {
                                       return Rgb{
                                           static_cast<std::uint8_t>(x % 16),
                                           static_cast<std::uint8_t>(y % 16),
                                           static_cast<std::uint8_t>((x / 16 + y / 16) % 16)};
                                   }}),
    [](const testing::TestParamInfo<ManyColourCase>& info) { return info.param.name; });

// Shapes must cover exactly their bounds, or art drawn at given pixel
// positions (a dial face, a lamp over an opening) would be off by one.
TEST(Canvas, FilledShapesCoverExactlyTheirBounds) {
    constexpr Rgb face{41, 41, 41};
    for (int supersample : {1, 4}) {
        for (bool ellipse : {false, true}) {
            Canvas canvas(334, 371, supersample);
            const bitmap_gen::Rect bounds{34, 50, 301, 317};
            if (ellipse) {
                canvas.fill_ellipse(bounds, face);
            } else {
                canvas.fill_rect(bounds, face);
            }
            const Image image = canvas.image();
            int left = image.width();
            int right = -1;
            int top = image.height();
            int bottom = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.at(x, y) != black) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << "supersample " << supersample
                                            << (ellipse ? ", ellipse" : ", rectangle"));
            EXPECT_EQ(left, 34);
            EXPECT_EQ(right, 300);
            EXPECT_EQ(top, 50);
            EXPECT_EQ(bottom, 316);
            EXPECT_EQ(image.at(167, 183), face);
        }
    }
}

// Edge pixels of text blend the text colour with what lies beneath, never
// with black, or the host would punch transparent holes round the letters.
TEST(Canvas, TextOnAFaceLeavesNoBlackPixels) {
    constexpr Rgb face{41, 41, 41};
    constexpr Rgb cream{255, 255, 231};
    for (int supersample : {1, 4}) {
        Canvas canvas(120, 40, supersample);
        canvas.fill_rect({0, 0, 120, 40}, face);
        canvas.text("1.8 EPR", {60, 20},
                    {.face = "Liberation Sans", .pixel_height = 19, .weight = FW_BOLD}, cream);
        const Image image = canvas.image();
        int cream_pixels = 0;
        for (const Rgb& pixel : image.pixels()) {
            ASSERT_NE(pixel, black) << "supersample " << supersample;
            cream_pixels += pixel == cream;
        }
        EXPECT_GT(cream_pixels, 40) << "supersample " << supersample << ": no text drawn";
    }
}

// GDI quietly substitutes a face it lacks; the canvas must refuse instead.
TEST(Canvas, MissingFontFaceIsAnError) {
    Canvas canvas(40, 20);
    EXPECT_THROW(canvas.text("x", {20, 10}, {.face = "No Such Face", .pixel_height = 12},
                             Rgb{255, 255, 255}),
                 std::runtime_error);
}

} // namespace
