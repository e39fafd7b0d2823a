#pragma once

// How a gauge's art file describes its bitmaps. Each art file defines
//
//     const std::span<const bitmap_gen::BitmapRecipe> gauge_art{...};
//
// and the generator writes <id>.bmp for every recipe.

#include "canvas.h"

#include <span>

namespace bitmap_gen {

struct BitmapRecipe {
    int id;    // resource id, also the file name
    int width; // final size in pixels
    int height;
    void (*draw)(Canvas&);
};

} // namespace bitmap_gen

extern const std::span<const bitmap_gen::BitmapRecipe> gauge_art;
