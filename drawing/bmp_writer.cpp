/*
 * Turns a full-colour picture into at most 256 palette entries plus one index byte per pixel, then
 * lays that out as an 8-bit bitmap file. reduce_to_palette counts the distinct colours, fills the
 * palette in order of priority and finds the entry for each distinct colour once, so the final
 * pass over the pixels is a plain lookup. median_cut supplies the entries left over once the exact
 * ones are placed. write_bmp8 takes the finished PalettedImage and builds the whole file in memory
 * before it opens the path.
 */
#include "bmp_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace bitmap_gen {
namespace {

// Colours drawn over large areas are worth an exact palette entry each.
constexpr int frequent_colours_kept = 32;

// Red lands in the highest used byte, so {255, 128, 0} becomes 0xFF8000. The value serves as a
// hash key and as a tie-break when sorting.
std::uint32_t pack(Rgb c) {
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

Rgb unpack(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

int channel(Rgb c, int which) {
    return which == 0 ? c.r : which == 1 ? c.g : c.b;
}

// The channels promote to int, so differences may be negative, and the largest result, 3 * 255 *
// 255 = 195075, fits easily. Callers only compare distances, so no square root is needed.
int distance_squared(Rgb a, Rgb b) {
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

struct ColourCount {
    Rgb colour;
    std::uint32_t count;
};

// Splits the colours into at most box_limit boxes and returns one member of
// each box (the one nearest its weighted mean), so no representative is ever
// a colour that did not occur.
std::vector<Rgb> median_cut(std::vector<ColourCount> colours, int box_limit) {
    // A half-open index range into colours. The boxes together cover the vector without overlap,
    // so sorting inside one box leaves the others intact.
    struct Box {
        std::size_t begin;
        std::size_t end;
    };
    // Returns the channel with the largest spread and stores that spread in range. On a tie the
    // earlier channel wins, red before green before blue.
    auto widest_channel = [&](const Box& box, int& range) {
        int lo[3] = {255, 255, 255};
        int hi[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], channel(colours[i].colour, c));
                hi[c] = std::max(hi[c], channel(colours[i].colour, c));
            }
        }
        int best = 0;
        for (int c = 1; c < 3; ++c) {
            if (hi[c] - lo[c] > hi[best] - lo[best]) {
                best = c;
            }
        }
        range = hi[best] - lo[best];
        return best;
    };
    auto population = [&](const Box& box) {
        double total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            total += colours[i].count;
        }
        return total;
    };

    // The list must not be empty, because the means below divide by the population of each box.
    // The caller checks this.
    std::vector<Box> boxes{{0, colours.size()}};
    while (static_cast<int>(boxes.size()) < box_limit) {
        // Split the box whose colours spread furthest, weighted by how much
        // of the picture it covers.
        std::size_t chosen = boxes.size();
        double best_score = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A box holding a single colour cannot be divided further.
            if (boxes[i].end - boxes[i].begin < 2) {
                continue;
            }
            int range = 0;
            widest_channel(boxes[i], range);
            // The square root damps the pixel count: a range of 10 over 10000 pixels scores 1000
            // and beats a range of 100 over 64 pixels, which scores 800.
            const double score = range * std::sqrt(population(boxes[i]));
            if (chosen == boxes.size() || score > best_score) {
                chosen = i;
                best_score = score;
            }
        }
        // Every box is down to one colour, so the result has fewer entries than box_limit.
        if (chosen == boxes.size()) {
            break;
        }
        // This must be a copy: boxes[chosen] is overwritten below while the old end is still
        // needed, and push_back may move the storage.
        const Box box = boxes[chosen];
        int range = 0;
        const int axis = widest_channel(box, range);
        std::sort(colours.begin() + box.begin, colours.begin() + box.end,
                  [axis](const ColourCount& a, const ColourCount& b) {
                      return channel(a.colour, axis) < channel(b.colour, axis);
                  });
        // The cut falls where half of the pixels, not half of the colours, have been passed.
        // Counts of 5, 1, 1, 1 give a half of 4 and a cut after the first colour.
        const double half = population(box) / 2;
        double running = 0;
        std::size_t split = box.begin + 1;
        // Stopping one short of the end leaves at least one colour for the right-hand box, even
        // when the last colour holds most of the pixels: counts of 1, 1, 1, 9 split three to one.
        for (std::size_t i = box.begin; i < box.end - 1; ++i) {
            running += colours[i].count;
            split = i + 1;
            if (running >= half) {
                break;
            }
        }
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }

    std::vector<Rgb> representatives;
    for (const Box& box : boxes) {
        double sum[3] = {0, 0, 0};
        const double total = population(box);
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += channel(colours[i].colour, c) * static_cast<double>(colours[i].count);
            }
        }
        const Rgb mean{static_cast<std::uint8_t>(std::lround(sum[0] / total)),
                       static_cast<std::uint8_t>(std::lround(sum[1] / total)),
                       static_cast<std::uint8_t>(std::lround(sum[2] / total))};
        Rgb nearest = colours[box.begin].colour;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            // The strict comparison keeps the earliest colour when two are equally near.
            if (distance_squared(colours[i].colour, mean) < distance_squared(nearest, mean)) {
                nearest = colours[i].colour;
            }
        }
        representatives.push_back(nearest);
    }
    return representatives;
}

// Writes the lowest byte first by shifting, whatever the byte order of the machine, so 0x4d42
// comes out as 42 4d. Negative values keep their two's complement bytes.
template <typename T> void put(std::vector<char>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff));
    }
}

} // namespace

PalettedImage reduce_to_palette(const Image& image, std::span<const Rgb> pinned) {
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    for (const Rgb& pixel : image.pixels()) {
        ++counts[pack(pixel)];
    }

    std::vector<Rgb> palette;
    auto in_palette = [&](Rgb c) {
        return std::find(palette.begin(), palette.end(), c) != palette.end();
    };
    // Black goes in first so that it has index 0, which the mapping below relies on.
    const bool has_black = counts.contains(pack(transparent_black));
    if (has_black) {
        palette.push_back(transparent_black);
    }

    // With an entry for each colour that occurs, pinned colours need no special care. Their order
    // follows the hash map and carries no meaning.
    if (counts.size() <= 256) {
        for (const auto& [packed, count] : counts) {
            if (!in_palette(unpack(packed))) {
                palette.push_back(unpack(packed));
            }
        }
    } else {
        // Pinned colours take an entry even if the picture does not contain them. Black is skipped
        // because it has an entry only when it occurs.
        for (const Rgb& colour : pinned) {
            if (colour != transparent_black && !in_palette(colour)) {
                palette.push_back(colour);
            }
        }
        // The limit includes black. At 200 entries the frequent colours take up to 32 more, which
        // still leaves 24 for median_cut.
        if (palette.size() > 200) {
            throw std::invalid_argument("too many pinned colours (" +
                                        std::to_string(palette.size()) +
                                        ") for a 256-colour palette");
        }
        std::vector<ColourCount> rest;
        for (const auto& [packed, count] : counts) {
            const Rgb colour = unpack(packed);
            if (!in_palette(colour)) {
                rest.push_back({colour, count});
            }
        }
        std::sort(rest.begin(), rest.end(), [](const ColourCount& a, const ColourCount& b) {
            // Equal counts fall back to the packed value, so the order does not depend on how the
            // hash map iterates.
            return a.count != b.count ? a.count > b.count : pack(a.colour) < pack(b.colour);
        });
        const std::size_t frequent = std::min<std::size_t>(frequent_colours_kept, rest.size());
        for (std::size_t i = 0; i < frequent; ++i) {
            palette.push_back(rest[i].colour);
        }
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(frequent));
        if (!rest.empty()) {
            const int free_entries = 256 - static_cast<int>(palette.size());
            for (const Rgb& colour : median_cut(std::move(rest), free_entries)) {
                palette.push_back(colour);
            }
        }
    }

    PalettedImage result;
    result.width = image.width();
    result.height = image.height();
    result.colours_used = static_cast<int>(palette.size());
    std::copy(palette.begin(), palette.end(), result.palette.begin());

    // Pure black maps only to itself; every other colour goes to the nearest
    // non-black entry.
    std::unordered_map<std::uint32_t, std::uint8_t> index_of;
    // Starting past black keeps a dark colour such as {1, 1, 1} from being drawn to index 0, which
    // would make it transparent.
    const std::size_t first_colour = has_black ? 1 : 0;
    for (const auto& [packed, count] : counts) {
        const Rgb colour = unpack(packed);
        if (colour == transparent_black) {
            index_of[packed] = 0;
            continue;
        }
        std::size_t best = first_colour;
        int best_distance = std::numeric_limits<int>::max();
        for (std::size_t i = first_colour; i < palette.size(); ++i) {
            const int d = distance_squared(colour, palette[i]);
            if (d < best_distance) {
                best = i;
                best_distance = d;
                // An exact entry cannot be beaten, so the search ends early.
                if (d == 0) {
                    break;
                }
            }
        }
        index_of[packed] = static_cast<std::uint8_t>(best);
    }
    result.indices.reserve(image.pixels().size());
    for (const Rgb& pixel : image.pixels()) {
        result.indices.push_back(index_of.at(pack(pixel)));
    }
    return result;
}

void write_bmp8(const PalettedImage& image, const std::filesystem::path& path) {
    // The row copies below trust the index count, so a mismatch must stop here. The product is
    // formed in size_t.
    if (image.width <= 0 || image.height <= 0 ||
        image.indices.size() != static_cast<std::size_t>(image.width) * image.height) {
        throw std::invalid_argument("paletted image of " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " has " +
                                    std::to_string(image.indices.size()) + " pixels");
    }
    // Rows in a BMP are padded to a multiple of four bytes: a width of 5 gives 8, and a width of 8
    // stays 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) + 3) & ~3u;
    const std::uint32_t header_size = 14 + 40 + 256 * 4;
    const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(image.height);

    std::vector<char> out;
    out.reserve(header_size + pixel_bytes);
    // BITMAPFILEHEADER
    put<std::uint16_t>(out, 0x4d42); // "BM"
    put<std::uint32_t>(out, header_size + pixel_bytes);
    put<std::uint32_t>(out, 0);
    // Offset of the pixel data, just behind the two headers and the full colour table: 14 + 40 +
    // 1024 = 1078.
    put<std::uint32_t>(out, header_size);
    // BITMAPINFOHEADER
    put<std::uint32_t>(out, 40);
    put<std::int32_t>(out, image.width);
    put<std::int32_t>(out, image.height); // positive: bottom-up rows
    put<std::uint16_t>(out, 1);
    put<std::uint16_t>(out, 8);
    put<std::uint32_t>(out, BI_RGB);
    put<std::uint32_t>(out, pixel_bytes);
    // The field counts pixels per metre, and 72 / 0.0254 rounds to 2835.
    put<std::int32_t>(out, 2835); // 72 dpi
    put<std::int32_t>(out, 2835);
    // All 256 entries are written even when colours_used is smaller, which keeps header_size
    // constant.
    put<std::uint32_t>(out, 256);
    put<std::uint32_t>(out, 0);
    // Table entries are stored blue, green, red and a reserved zero.
    for (const Rgb& colour : image.palette) {
        out.push_back(static_cast<char>(colour.b));
        out.push_back(static_cast<char>(colour.g));
        out.push_back(static_cast<char>(colour.r));
        out.push_back(0);
    }
    // The indices are top-down while the file is bottom-up, so the last row is written first.
    for (int y = image.height - 1; y >= 0; --y) {
        const auto row = image.indices.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        out.insert(out.end(), row, row + image.width);
        out.insert(out.end(), stride - static_cast<std::uint32_t>(image.width), 0);
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot create " + path.string());
    }
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Flushing here brings out errors such as a full disk, which the destructor would swallow. An
    // earlier failed write is caught too, since the stream stays in its failed state.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace bitmap_gen
