// Draws the bitmaps of every gauge in one run (one Wine start, however many
// gauges): <program> (NAME OUTDIR ID,ID...)... writes OUTDIR/<id>.bmp for
// each recipe of gauge NAME, and checks that the ids are exactly its
// recipes' ids, so the build and the art cannot disagree.

#include "bmp_writer.h"
#include "recipe.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Samples per pixel along each axis: smooth edges and text at the final size.
constexpr int supersample = 4;

// The match is exact and case-sensitive, and a name without art throws instead of returning an
// empty result.
const bitmap_gen::GaugeArt& find_art(std::string_view name) {
    for (const bitmap_gen::GaugeArt& art : bitmap_gen::gauge_arts) {
        if (name == art.name) {
            return art;
        }
    }
    throw std::invalid_argument("no art for gauge " + std::string(name));
}

std::vector<int> parse_ids(const std::string& text) {
    std::vector<int> ids;
    std::size_t start = 0;
    // The <= lets an empty text or a trailing comma give one empty item, which std::stoi refuses
    // by throwing. "4096,8192" gives items at 0 and 5; start then becomes 10, past the size of 9,
    // and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        std::size_t used = 0;
        const int id = std::stoi(item, &used);
        // std::stoi reads base 10 and stops at the first character it cannot use: "0x2000" reads
        // as 0 with used at 1, so the size check refuses it.
        if (used != item.size()) {
            throw std::invalid_argument("not an id: " + item);
        }
        ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

void check_ids(const bitmap_gen::GaugeArt& art, std::vector<int> expected) {
    std::vector<int> actual;
    for (const bitmap_gen::BitmapRecipe& recipe : art.recipes) {
        actual.push_back(recipe.id);
    }
    // Sorting makes the comparison independent of order and puts equal ids side by side, which
    // adjacent_find needs.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    if (std::adjacent_find(actual.begin(), actual.end()) != actual.end()) {
        throw std::runtime_error("two recipes share an id");
    }
    // The recipes' ids are distinct by now, so an id requested twice also fails here.
    if (expected != actual) {
        std::string listed;
        for (int id : actual) {
            listed += ' ';
            listed += std::to_string(id);
        }
        throw std::runtime_error("the requested ids differ from the recipes' ids:" + listed);
    }
}

void draw(const bitmap_gen::GaugeArt& art, const std::filesystem::path& out_dir) {
    std::filesystem::create_directories(out_dir);
    // A recipe that throws ends the loop, and the bitmaps written before it stay on disk.
    for (const bitmap_gen::BitmapRecipe& recipe : art.recipes) {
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

void run(int argc, char** argv) {
    // Whole triples give argc 4, 7, 10 and so on. The first test is needed for argc 1, where 0 % 3
    // is 0.
    if (argc < 4 || (argc - 1) % 3 != 0) {
        throw std::invalid_argument("usage: " + std::string(argv[0]) +
                                    " (NAME OUTDIR ID,ID...)...");
    }
    for (int i = 1; i < argc; i += 3) {
        // Looked up outside the try, because the handler needs art for its message.
        const bitmap_gen::GaugeArt& art = find_art(argv[i]);
        try {
            // The ids are checked before anything is drawn, so a mismatch writes no bitmap for
            // this gauge; those of earlier gauges stay.
            check_ids(art, parse_ids(argv[i + 2]));
            draw(art, argv[i + 1]);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(art.name) + ": " + error.what());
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
