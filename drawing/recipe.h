#pragma once

// How a gauge's art file describes its bitmaps. Each art file ends with
//
//     GAUGE_ART(<name>, recipes);
//
// naming its recipes after the name given to add_gauge_art(), and the
// generator writes <id>.bmp for every recipe of every gauge in one run.

#include "canvas.h"

#include <span>

namespace bitmap_gen {

struct BitmapRecipe {
    int id;    // resource id, also the file name
    int width; // final size in pixels
    int height;
    void (*draw)(Canvas&);
};

struct GaugeArt {
    const char* name;
    std::span<const BitmapRecipe> recipes;
};

// Every gauge's art linked into the generator (a table made by the build).
extern const std::span<const GaugeArt> gauge_arts;

} // namespace bitmap_gen

#define GAUGE_ART(name, recipes)                                                                   \
    extern const std::span<const bitmap_gen::BitmapRecipe> name##_art;                             \
    const std::span<const bitmap_gen::BitmapRecipe> name##_art {                                   \
        recipes                                                                                    \
    }
