#include "gif_animation.h"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "errors.h"
#include "hex.h"
#include "output_file.h"

namespace host {

namespace {

using Colour = std::uint32_t; // 0x00RRGGBB, as a picture holds it
constexpr int kMostColours = 256;
constexpr int kMostCodes = 4096; // LZW codes have at most 12 bits
// The colours handed to the quantiser stand for the frames' pixels, each as
// often as it is seen, scaled to about this many pixels.
constexpr std::uint64_t kQuantiserPixels = 1 << 16;

// The part of a frame that is written: all of the first frame, of each
// later one the box of the pixels that differ from the frame before (one
// pixel where none do, to keep the frame and its delay).
using Box = panel::Box;

Box changed_box(const Picture& before, const Picture& now) {
    return now.changed_since(before).value_or(Box{0, 0, 1, 1});
}

template <class Visit> void for_each_pixel(const Picture& picture, const Box& box, Visit&& visit) {
    for (int y = box.y; y < box.y + box.height; ++y) {
        const Colour* row = picture.pixels() + static_cast<std::size_t>(y) * picture.width();
        for (int x = box.x; x < box.x + box.width; ++x)
            visit(row[x] & 0x00FFFFFF);
    }
}

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T> using Com = std::unique_ptr<T, ComRelease>;

// COM for the calling thread, while the quantiser runs.
class ComSession {
  public:
    ComSession() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComSession() {
        if (started_)
            CoUninitialize();
    }
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;

  private:
    bool started_;
};

void check(HRESULT result, const char* what) {
    if (FAILED(result))
        throw HostError(std::string("the GIF's palette cannot be chosen (") + what +
                        " failed with " + hex(static_cast<std::uint32_t>(result), 8) + ")");
}

template <class T, class Make> Com<T> make(const char* what, Make&& make_it) {
    T* object = nullptr;
    check(make_it(&object), what);
    return Com<T>(object);
}

// The 256 colours WIC's quantiser picks for colours seen so often each.
std::vector<Colour> quantised_colours(const std::unordered_map<Colour, std::uint64_t>& counts) {
    std::uint64_t seen = 0;
    for (const auto& [colour, count] : counts)
        seen += count;
    std::vector<Colour> sample;
    for (const auto& [colour, count] : counts)
        sample.insert(sample.end(),
                      static_cast<std::size_t>(std::max<std::uint64_t>(
                          1, count * kQuantiserPixels / std::max<std::uint64_t>(seen, 1))),
                      colour);
    const std::size_t width = std::min<std::size_t>(sample.size(), 4096);
    const std::size_t height = (sample.size() + width - 1) / width;
    sample.resize(width * height, sample.back());
    ComSession com;
    auto factory = make<IWICImagingFactory>("creating the imaging factory", [](auto out) {
        return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(out));
    });
    auto bitmap = make<IWICBitmap>("wrapping the colours", [&](auto out) {
        return factory->CreateBitmapFromMemory(
            static_cast<UINT>(width), static_cast<UINT>(height), GUID_WICPixelFormat32bppBGR,
            static_cast<UINT>(width * 4), static_cast<UINT>(sample.size() * 4),
            reinterpret_cast<BYTE*>(sample.data()), out);
    });
    auto palette = make<IWICPalette>("creating a palette",
                                     [&](auto out) { return factory->CreatePalette(out); });
    check(palette->InitializeFromBitmap(bitmap.get(), kMostColours, FALSE), "quantising");
    UINT count = 0;
    check(palette->GetColorCount(&count), "counting the palette");
    std::vector<WICColor> colours(count);
    check(palette->GetColors(count, colours.data(), &count), "reading the palette");
    std::vector<Colour> chosen;
    for (UINT i = 0; i < count; ++i)
        chosen.push_back(colours[i] & 0x00FFFFFF);
    return chosen;
}

int distance(Colour a, Colour b) {
    int sum = 0;
    for (int shift : {0, 8, 16}) {
        const int difference =
            static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        sum += difference * difference;
    }
    return sum;
}

// The animation's one palette, and the entry of every colour its frames show.
struct Palette {
    std::vector<Colour> colours;
    std::unordered_map<Colour, std::uint8_t> entry;

    explicit Palette(const std::unordered_map<Colour, std::uint64_t>& counts) {
        if (counts.size() <= kMostColours) {
            for (const auto& [colour, count] : counts)
                colours.push_back(colour);
            std::ranges::sort(colours);
        } else {
            colours = quantised_colours(counts);
        }
        for (const auto& [colour, count] : counts) {
            const auto nearest = std::ranges::min_element(
                colours, {}, [colour](Colour each) { return distance(each, colour); });
            entry.emplace(colour, static_cast<std::uint8_t>(nearest - colours.begin()));
        }
    }

    // Bits an entry takes: the colour table holds 2 to the power of this.
    int bits() const { return std::max(1, static_cast<int>(std::bit_width(colours.size() - 1))); }
};

// LZW codes of varying width, packed from the low bit up into data sub-blocks
// of at most 255 bytes.
class CodeWriter {
  public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(int code, int width) {
        bits_ |= static_cast<std::uint32_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // The last bits, the last sub-block and the block terminator.
    void finish() {
        if (count_ > 0)
            byte(static_cast<std::uint8_t>(bits_));
        flush();
        out_.push_back(0);
    }

  private:
    void byte(std::uint8_t value) {
        block_[size_++] = value;
        if (size_ == block_.size())
            flush();
    }
    void flush() {
        if (size_ == 0)
            return;
        out_.push_back(static_cast<std::uint8_t>(size_));
        out_.insert(out_.end(), block_.begin(),
                    block_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ = 0;
    }

    std::vector<std::uint8_t>& out_;
    std::array<std::uint8_t, 255> block_{};
    std::size_t size_ = 0;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// The LZW string table: a code for each string seen, keyed by the code of
// the string without its last index and that index.
class CodeTable {
  public:
    CodeTable() { clear(); }
    void clear() { keys_.fill(0); }
    int find(int prefix, std::uint8_t next) const {
        const std::uint32_t key = this->key(prefix, next);
        for (std::size_t slot = slot_of(key);; slot = (slot + 1) % kSlots) {
            if (keys_[slot] == key)
                return codes_[slot];
            if (keys_[slot] == 0)
                return -1;
        }
    }
    void add(int prefix, std::uint8_t next, int code) {
        const std::uint32_t key = this->key(prefix, next);
        std::size_t slot = slot_of(key);
        while (keys_[slot] != 0)
            slot = (slot + 1) % kSlots;
        keys_[slot] = key;
        codes_[slot] = static_cast<std::uint16_t>(code);
    }

  private:
    static constexpr std::size_t kSlots = 2 * kMostCodes; // never more than half full
    static std::uint32_t key(int prefix, std::uint8_t next) {
        return (static_cast<std::uint32_t>(prefix) << 8 | next) + 1; // 0 marks a free slot
    }
    static std::size_t slot_of(std::uint32_t key) { return (key * 2654435761u) >> 19; }

    std::array<std::uint32_t, kSlots> keys_;
    std::array<std::uint16_t, kSlots> codes_;
};

// A frame's image data: the palette entries, LZW-compressed as GIF has it.
void append_image_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> entries,
                       int palette_bits) {
    const int least_width = std::max(2, palette_bits);
    out.push_back(static_cast<std::uint8_t>(least_width));
    const int clear = 1 << least_width;
    const int end = clear + 1;
    CodeWriter writer(out);
    auto table = std::make_unique<CodeTable>();
    int width = least_width + 1;
    int last_code = end;
    writer.put(clear, width);
    int prefix = entries[0];
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::uint8_t next = entries[i];
        if (const int code = table->find(prefix, next); code >= 0) {
            prefix = code;
            continue;
        }
        writer.put(prefix, width);
        table->add(prefix, next, ++last_code);
        if (last_code >= (1 << width))
            ++width;
        if (last_code == kMostCodes - 1) {
            writer.put(clear, width);
            table->clear();
            width = least_width + 1;
            last_code = end;
        }
        prefix = next;
    }
    writer.put(prefix, width);
    writer.put(end, width);
    writer.finish();
}

void append_word(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

} // namespace

std::vector<std::uint8_t> gif_animation(const std::vector<Picture>& frames,
                                        int delay_centiseconds) {
    if (frames.empty())
        throw HostError("an animation needs at least one frame");
    const int width = frames[0].width();
    const int height = frames[0].height();
    for (const Picture& frame : frames)
        if (frame.width() != width || frame.height() != height)
            throw HostError("the frames of an animation differ in size");
    GdiFlush();
    std::vector<Box> boxes{{0, 0, width, height}};
    for (std::size_t i = 1; i < frames.size(); ++i)
        boxes.push_back(changed_box(frames[i - 1], frames[i]));
    // Each colour as often as the frames show it anew.
    std::unordered_map<Colour, std::uint64_t> counts;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Colour last = 0xFF000000; // no colour
        std::uint64_t* count = nullptr;
        for_each_pixel(frames[i], boxes[i], [&](Colour colour) {
            if (colour != last) {
                count = &counts[colour];
                last = colour;
            }
            ++*count;
        });
    }
    const Palette palette(counts);
    const int bits = palette.bits();

    std::vector<std::uint8_t> out;
    append(out, {'G', 'I', 'F', '8', '9', 'a'});
    append_word(out, width);
    append_word(out, height);
    // A global colour table of 8-bit colours, 2^bits entries.
    append(out, {static_cast<std::uint8_t>(0xF0 | (bits - 1)), 0, 0});
    for (int i = 0; i < (1 << bits); ++i) {
        const Colour colour = i < static_cast<int>(palette.colours.size())
                                  ? palette.colours[static_cast<std::size_t>(i)]
                                  : 0;
        append(out, {static_cast<std::uint8_t>(colour >> 16),
                     static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)});
    }
    // The application extension that makes viewers loop, for ever.
    append(out,
           {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    std::vector<std::uint8_t> entries;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Box& box = boxes[i];
        // The delay, and the frame left in place under the next.
        append(out, {0x21, 0xF9, 4, 0x04});
        append_word(out, delay_centiseconds);
        append(out, {0, 0});
        out.push_back(0x2C);
        for (int value : {box.x, box.y, box.width, box.height})
            append_word(out, value);
        out.push_back(0); // no colour table of its own, not interlaced
        entries.clear();
        Colour last = 0xFF000000;
        std::uint8_t entry = 0;
        for_each_pixel(frames[i], box, [&](Colour colour) {
            if (colour != last) {
                entry = palette.entry.at(colour);
                last = colour;
            }
            entries.push_back(entry);
        });
        append_image_data(out, entries, bits);
    }
    out.push_back(0x3B);
    return out;
}

void save_gif_animation(const std::vector<Picture>& frames, int delay_centiseconds,
                        const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = gif_animation(frames, delay_centiseconds);
    } catch (const HostError& error) {
        throw HostError(file.string() + ": " + error.what());
    }
    write_whole_file(file, bytes);
}

} // namespace host
