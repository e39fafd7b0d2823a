// Animated GIFs read back through the platform's own decoder (WIC), frame
// by frame, laid over each other as a viewer does; and output files that
// take their place whole.
#include "gif_animation.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "errors.h"
#include "output_file.h"
#include "test_modules.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so a comparison with expected
// bytes then fails.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Overlapping matches count too, as the search resumes one byte after each hit: the run 1, 1 is
// found twice in 1, 1, 1. The iterator is advanced only after a hit, so it does not move past the
// end.
std::size_t count(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> run) {
    std::size_t found = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), run.begin(), run.end())) != bytes.end(); ++at)
        ++found;
    return found;
}

// Owns one COM reference and releases it at the end of its scope. Fill it once through out() and
// do not copy it: a second fill would lose the first reference, and a copy would release the same
// one twice.
template <class T> struct Released {
    T* object = nullptr;
    ~Released() {
        if (object)
            object->Release();
    }
    T* operator->() const { return object; }
    T** out() { return &object; }
};

// Reads one 16-bit metadata value of a frame. The conditions are tested in order, so the reader is
// used only once it has been obtained. A failure marks the test as failed but still returns, and
// decoding goes on.
unsigned short metadata_word(IWICBitmapFrameDecode* frame, const wchar_t* name) {
    Released<IWICMetadataQueryReader> reader;
    PROPVARIANT value{};
    if (FAILED(frame->GetMetadataQueryReader(reader.out())) ||
        FAILED(reader->GetMetadataByName(name, &value)) || value.vt != VT_UI2)
        ADD_FAILURE() << "no " << std::filesystem::path(name).string() << " in a frame";
    return value.uiVal;
}

// What a viewer shows of each frame: its part drawn over the frames before.
struct Decoded {
    std::vector<std::vector<std::uint32_t>> shown; // 0x00RRGGBB, a picture a frame
    std::vector<RECT> parts;                       // where each frame's own pixels lie
    std::vector<int> delays;                       // in hundredths of a second
};

Decoded decode(const std::filesystem::path& file, int width, int height) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Decoded decoded;
    {
        // This inner block makes the factory and decoder release their interfaces before
        // CoUninitialize runs below.
        Released<IWICImagingFactory> factory;
        Released<IWICBitmapDecoder> decoder;
        EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                                  CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                                  reinterpret_cast<void**>(factory.out())));
        EXPECT_HRESULT_SUCCEEDED(
            factory->CreateDecoderFromFilename(file.wstring().c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnLoad, decoder.out()));
        UINT frames = 0;
        // Without a decoder the frame count stays 0, and the callers' check on the number of
        // frames reports it.
        if (decoder.object)
            decoder->GetFrameCount(&frames);
        // The canvas starts with its top byte set, while drawn pixels have it cleared. A pixel
        // that no frame has covered can therefore never equal one from pixels_of.
        std::vector<std::uint32_t> canvas(static_cast<std::size_t>(width) * height, 0xFF000000);
        for (UINT i = 0; i < frames; ++i) {
            Released<IWICBitmapFrameDecode> frame;
            Released<IWICBitmapSource> converted;
            EXPECT_HRESULT_SUCCEEDED(decoder->GetFrame(i, frame.out()));
            // In this format a pixel read as a little-endian word is 0x00RRGGBB with an unused top
            // byte, which is masked off when it is drawn.
            EXPECT_HRESULT_SUCCEEDED(
                WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame.object, converted.out()));
            UINT part_width = 0;
            UINT part_height = 0;
            converted->GetSize(&part_width, &part_height);
            const int left = metadata_word(frame.object, L"/imgdesc/Left");
            const int top = metadata_word(frame.object, L"/imgdesc/Top");
            std::vector<std::uint32_t> part(static_cast<std::size_t>(part_width) * part_height);
            EXPECT_HRESULT_SUCCEEDED(converted->CopyPixels(nullptr, part_width * 4,
                                                           static_cast<UINT>(part.size() * 4),
                                                           reinterpret_cast<BYTE*>(part.data())));
            // Shifts the part to its place on the canvas. With left 30, top 40 and width 160, the
            // part's pixel at x 45, y 12 lands at (40 + 12) * 160 + 30 + 45 = 8395.
            for (UINT y = 0; y < part_height; ++y)
                for (UINT x = 0; x < part_width; ++x)
                    canvas[(top + y) * width + left + x] = part[y * part_width + x] & 0x00FFFFFF;
            // Stores a copy, since the canvas carries on as the ground for the next frame.
            decoded.shown.push_back(canvas);
            decoded.parts.push_back({left, top, left + static_cast<LONG>(part_width),
                                     top + static_cast<LONG>(part_height)});
            decoded.delays.push_back(metadata_word(frame.object, L"/grctlext/Delay"));
        }
    }
    CoUninitialize();
    return decoded;
}

// GDI may hold drawing back in a batch, so it is flushed before the pixels are read straight from
// memory. The top byte is cleared to match what decode returns.
std::vector<std::uint32_t> pixels_of(const host::Picture& picture) {
    GdiFlush();
    std::vector<std::uint32_t> pixels(picture.pixels(),
                                      picture.pixels() + picture.width() * picture.height());
    for (std::uint32_t& pixel : pixels)
        pixel &= 0x00FFFFFF;
    return pixels;
}

// Frames of at most 256 colours come back exactly: a noisy one whose codes
// fill the LZW table many times over, a small change, no change at all and
// a change in the last pixel.
TEST(GifAnimation, FewColoursComeBackExactlyAndEachFrameHoldsOnlyWhatChanged) {
    constexpr int width = 160;
    constexpr int height = 120;
    std::vector<host::Picture> frames;
    frames.emplace_back(width, height);
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    // At most 200 greys, and the red, blue and green pixels set later make 203 colours, which fit
    // a table of 256 without loss.
    std::uniform_int_distribution<int> shade(0, 199);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frames[0].pixels()[y * width + x] =
                static_cast<std::uint32_t>(shade(random)) * 0x010101;
    frames.push_back(frames[0].copy());
    // Greys have three equal channels, so pure red and pure blue are sure to be changes. They lie
    // at (30, 40) and (75, 52), and the smallest rectangle round both is 30, 40, 76, 53, with
    // right and bottom exclusive.
    frames[1].pixels()[40 * width + 30] = 0x00FF0000;
    frames[1].pixels()[52 * width + 75] = 0x000000FF;
    frames.push_back(frames[1].copy());
    frames.push_back(frames[2].copy());
    frames[3].pixels()[width * height - 1] = 0x0000FF00;

    const auto file = test::scratch_file("few.gif");
    host::save_gif_animation(frames, 7, file);
    const Decoded decoded = decode(file, width, height);
    ASSERT_EQ(decoded.shown.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_TRUE(decoded.shown[i] == pixels_of(frames[i]));
        EXPECT_EQ(decoded.delays[i], 7);
    }
    // The third frame equals the second, yet a frame still needs some pixels, so it is expected as
    // a single one at the top left.
    const std::vector<RECT> parts = {{0, 0, width, height},
                                     {30, 40, 76, 53},
                                     {0, 0, 1, 1},
                                     {width - 1, height - 1, width, height}};
    for (std::size_t i = 0; i < parts.size(); ++i)
        EXPECT_TRUE(EqualRect(&decoded.parts[i], &parts[i])) << "frame " << i;
    const auto bytes = read_bytes(file);
    // This is the looping extension: a block of 3 bytes with the id 1 and a repeat count of 0,
    // which means endless. It must occur just once in the file.
    EXPECT_EQ(count(bytes, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0}),
              1u);
    // Byte 10 follows the 6-byte signature and two 2-byte dimensions. Its top bit says that a
    // global colour table is present, and the low three bits, 7, give its size as 2 to the power
    // 8.
    EXPECT_EQ(bytes[10] & 0x87, 0x87) << "one colour table of 256 for all the frames";
}

// More than 256 colours share the 256 the quantiser picks: each pixel comes
// back near its own colour.
TEST(GifAnimation, ManyColoursShareOnePalette) {
    constexpr int width = 200;
    constexpr int height = 40;
    std::vector<host::Picture> frames;
    for (int shift : {0, 50}) {
        host::Picture frame(width, height);
        // Red follows x, green follows y and blue stays at 128, so each frame has 8000 different
        // colours. Green reaches at most 39 * 6 = 234 and does not spill into red. With shift 50,
        // the pixel at x 10, y 2 is 0x003C0C80.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.pixels()[y * width + x] =
                    static_cast<std::uint32_t>((x + shift) % 256) << 16 | (y * 6) << 8 | 128;
        frames.push_back(std::move(frame));
    }
    const auto file = test::scratch_file("many.gif");
    host::save_gif_animation(frames, 6, file);
    const Decoded decoded = decode(file, width, height);
    ASSERT_EQ(decoded.shown.size(), 2u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::vector<std::uint32_t> original = pixels_of(frames[i]);
        // Holds the largest difference found in any channel of any pixel of the frame. Both
        // channels are turned into signed integers first, so that a negative difference does not
        // wrap.
        int worst = 0;
        for (std::size_t at = 0; at < original.size(); ++at)
            for (int shift : {0, 8, 16})
                worst = std::max(
                    worst, std::abs(static_cast<int>((original[at] >> shift) & 0xFF) -
                                    static_cast<int>((decoded.shown[i][at] >> shift) & 0xFF)));
        EXPECT_LE(worst, 32) << "frame " << i;
    }
}

// Neither an empty animation nor frames of different sizes, here 4 and 5 wide, can be written.
// Both must throw HostError.
TEST(GifAnimation, RefusesWhatItCannotWrite) {
    const auto file = test::scratch_file("refused.gif");
    EXPECT_THROW(host::save_gif_animation({}, 6, file), host::HostError);
    std::vector<host::Picture> mixed;
    mixed.emplace_back(4, 4);
    mixed.emplace_back(5, 4);
    EXPECT_THROW(host::save_gif_animation(mixed, 6, file), host::HostError);
}

// A file is replaced whole, and a write that fails leaves the file there as
// it was and nothing beside it.
TEST(OutputFile, TakesItsPlaceWholeOrNotAtAll) {
    const auto folder = test::scratch_file("output-file");
    // Files left by an earlier run would upset the directory counts below.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "out.bin";
    // The temporary stream closes at the end of this statement, so the old file is no longer open
    // when it is replaced.
    std::ofstream(file, std::ios::binary) << "old";
    const std::vector<std::uint8_t> bytes(3 << 20, 0x5A);
    host::write_whole_file(file, bytes);
    EXPECT_TRUE(read_bytes(file) == bytes);
    // Only out.bin may be there; a temporary file left behind would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    std::filesystem::create_directories(folder / "a folder");
    // Caught by hand and not with EXPECT_THROW because the message is checked as well: it must
    // name the target.
    try {
        host::write_whole_file(folder / "a folder", bytes);
        ADD_FAILURE() << "a folder was written over";
    } catch (const host::HostError& error) {
        EXPECT_NE(std::string(error.what()).find("a folder: cannot be written: "),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder"));
    // The parent folder does not exist, and the write must throw without creating it. The count of
    // 2 that follows is out.bin and "a folder".
    EXPECT_THROW(host::write_whole_file(folder / "missing" / "out.bin", bytes), host::HostError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2)
        << "nothing is left beside the files";
    // The partial file belongs in the target's own folder, which is the folder counted above, so a
    // leftover would have been seen there.
    EXPECT_EQ(host::partial_file(file).parent_path(), folder);
}

} // namespace
