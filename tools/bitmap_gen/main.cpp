// Draws every bitmap of one gauge: <program> OUTDIR [ID...]
// writes OUTDIR/<id>.bmp per recipe. Given IDs, also checks that they are
// exactly the recipes' ids, so the build and the art cannot disagree.

#include "bmp_writer.h"
#include "recipe.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Samples per pixel along each axis: smooth edges and text at the final size.
constexpr int supersample = 4;

void check_ids(std::vector<int> expected) {
    std::vector<int> actual;
    for (const bitmap_gen::BitmapRecipe& recipe : gauge_art) {
        actual.push_back(recipe.id);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    if (std::adjacent_find(actual.begin(), actual.end()) != actual.end()) {
        throw std::runtime_error("two recipes share an id");
    }
    if (expected != actual) {
        std::string listed;
        for (int id : actual) {
            listed += " " + std::to_string(id);
        }
        throw std::runtime_error("the requested ids differ from the recipes' ids:" + listed);
    }
}

int parse_id(const char* text) {
    std::size_t used = 0;
    const int id = std::stoi(text, &used);
    if (text[used] != '\0') {
        throw std::invalid_argument(std::string("not an id: ") + text);
    }
    return id;
}

void run(int argc, char** argv) {
    if (argc < 2) {
        throw std::invalid_argument("usage: " + std::string(argv[0]) + " OUTDIR [ID...]");
    }
    const std::filesystem::path out_dir = argv[1];
    if (argc > 2) {
        std::vector<int> expected;
        for (int i = 2; i < argc; ++i) {
            expected.push_back(parse_id(argv[i]));
        }
        check_ids(std::move(expected));
    }
    std::filesystem::create_directories(out_dir);
    for (const bitmap_gen::BitmapRecipe& recipe : gauge_art) {
        try {
            bitmap_gen::Canvas canvas(recipe.width, recipe.height, supersample);
            recipe.draw(canvas);
            bitmap_gen::write_bmp8(canvas.image(), out_dir / (std::to_string(recipe.id) + ".bmp"),
                                   canvas.pinned_colours());
        } catch (const std::exception& error) {
            throw std::runtime_error("bitmap " + std::to_string(recipe.id) + ": " + error.what());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        run(argc, argv);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bitmap_gen: error: %s\n", error.what());
        return 1;
    }
}
