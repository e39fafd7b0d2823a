/*
 * Walks a GIF block by block and copies it to a new buffer, adding what is missing on the way. One
 * offset moves through the input: each pass finds where the current block ends, writes a graphic
 * control extension first if an image lacks one, then copies the block as it stands. Whether the
 * loop extension is needed is known only after the walk, so it is inserted last.
 */
#include "gif_timing.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "errors.h"

namespace host {

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kApplication = 0xFF;
constexpr std::size_t kHeaderAndScreen = 13;
constexpr std::size_t kImageDescriptor = 10;
constexpr std::array<std::uint8_t, 19> kLoopForever = {
    kExtension, kApplication, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
    'E',        '2',          '.', '0', 3,   1,   0,   0,   0};

// Bytes in a colour table, three a colour: the low three bits n of the flags mean 2^(n+1) colours,
// so 0xF7 gives 3 << 8 = 768. A clear top bit means no table.
std::size_t colour_table_size(std::uint8_t flags) {
    return (flags & 0x80) ? 3u << ((flags & 0x07) + 1) : 0;
}

class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint8_t at(std::size_t offset) const {
        if (offset >= bytes_.size())
            throw HostError("the GIF data ends early");
        return bytes_[offset];
    }
    // The end of a run of data sub-blocks that starts at `offset`.
    std::size_t skip_sub_blocks(std::size_t offset) const {
        // A size that points past the end throws when the next size byte is read. The result is
        // one past a byte that was read, which keeps the later copy within the input.
        for (std::uint8_t size; (size = at(offset)) != 0;)
            offset += 1 + size;
        return offset + 1;
    }

  private:
    const std::vector<std::uint8_t>& bytes_;
};

} // namespace

std::vector<std::uint8_t> with_gif_timing(const std::vector<std::uint8_t>& gif,
                                          int delay_centiseconds) {
    const Reader read(gif);
    if (gif.size() < kHeaderAndScreen || !std::equal(gif.begin(), gif.begin() + 3, "GIF"))
        throw HostError("not a GIF file");
    std::size_t at = kHeaderAndScreen + colour_table_size(read.at(10));
    std::vector<std::uint8_t> out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n("89a", 3, out.begin() + 3); // the extensions are GIF89a's
    auto copy = [&](std::size_t from, std::size_t to) {
        out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(from),
                   gif.begin() + static_cast<std::ptrdiff_t>(to));
    };
    bool loops = false;
    bool timed = false; // a graphic control extension stands before the next image
    for (;;) {
        const std::uint8_t kind = read.at(at);
        if (kind == kTrailer)
            break;
        const std::size_t start = at;
        if (kind == kExtension) {
            const std::uint8_t label = read.at(at + 1);
            loops = loops || label == kApplication;
            timed = timed || label == kGraphicControl;
            // The extension's fixed fields are themselves a sub-block with a size byte, so one
            // skip from after the label covers them and the data.
            at = read.skip_sub_blocks(at + 2);
        } else if (kind == kImage) {
            if (!timed) {
                // Stored low byte first: 300 becomes 0x2C, 0x01.
                const auto delay = static_cast<std::uint16_t>(delay_centiseconds);
                const std::uint8_t control[] = {kExtension,
                                                kGraphicControl,
                                                4,
                                                0x04, // keep the frame until the next
                                                static_cast<std::uint8_t>(delay & 0xFF),
                                                static_cast<std::uint8_t>(delay >> 8),
                                                0,
                                                0};
                out.insert(out.end(), std::begin(control), std::end(control));
            }
            // A control extension covers one image, so the next needs its own.
            timed = false;
            at += kImageDescriptor + colour_table_size(read.at(at + 9));
            at = read.skip_sub_blocks(at + 1); // past the LZW code size
        } else {
            throw HostError("the GIF data holds an unknown block");
        }
        copy(start, at);
    }
    // The place is right after the global colour table, ahead of the first block: offset 781 with
    // 256 colours.
    if (!loops)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(kHeaderAndScreen +
                                                             colour_table_size(read.at(10))),
                   kLoopForever.begin(), kLoopForever.end());
    // The walk stops before copying the trailer, so it is added here; input bytes after it are
    // dropped.
    out.push_back(kTrailer);
    return out;
}

} // namespace host
