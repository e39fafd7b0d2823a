#pragma once

// Reduces a picture to 256 colours and saves it as an uncompressed 8-bit BMP.

#include "canvas.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace bitmap_gen {

struct PalettedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{}; // unused entries stay black
    int colours_used = 0;
    std::vector<std::uint8_t> indices; // top-down rows, width * height
};

// Keeps every colour exactly when there are at most 256; otherwise keeps pure
// black, the pinned colours and the most frequent colours exactly and
// approximates the rest by median cut. Only pure black maps to pure black.
PalettedImage reduce_to_palette(const Image& image, std::span<const Rgb> pinned = {});

void write_bmp8(const PalettedImage& image, const std::filesystem::path& path);

inline void write_bmp8(const Image& image, const std::filesystem::path& path,
                       std::span<const Rgb> pinned = {}) {
    write_bmp8(reduce_to_palette(image, pinned), path);
}

} // namespace bitmap_gen
