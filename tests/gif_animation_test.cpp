// Animated GIFs: frames through WIC, with the delay and loop blocks in place.
#include "gif_animation.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <fstream>
#include <iterator>

#include "errors.h"
#include "gif_timing.h"
#include "test_modules.h"

namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> run) {
    std::size_t found = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), run.begin(), run.end())) != bytes.end(); ++at)
        ++found;
    return found;
}

// The frames WIC's own decoder finds in the file.
UINT decoded_frames(const std::filesystem::path& file) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    UINT frames = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(file.wstring().c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)))
        decoder->GetFrameCount(&frames);
    if (decoder)
        decoder->Release();
    if (factory)
        factory->Release();
    CoUninitialize();
    return frames;
}

TEST(GifAnimation, EveryFrameIsTimedAndTheAnimationLoops) {
    std::vector<host::Picture> frames;
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)})
        frames.emplace_back(16, 8, colour);
    const auto file = test::scratch_file("sweep.gif");
    host::save_gif_animation(frames, 7, file);
    EXPECT_EQ(decoded_frames(file), 3u);
    const auto bytes = read_bytes(file);
    EXPECT_EQ(count(bytes, {0x21, 0xF9, 4, 0x04, 7, 0}), 3u) << "one 7/100 s delay per frame";
    EXPECT_EQ(count(bytes, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0}),
              1u);
    // A file that has its timing blocks keeps them as they are.
    EXPECT_EQ(host::with_gif_timing(bytes, 50), bytes);
}

TEST(GifAnimation, RefusesWhatItCannotWrite) {
    const auto file = test::scratch_file("refused.gif");
    EXPECT_THROW(host::save_gif_animation({}, 6, file), host::HostError);
    std::vector<host::Picture> mixed;
    mixed.emplace_back(4, 4);
    mixed.emplace_back(5, 4);
    EXPECT_THROW(host::save_gif_animation(mixed, 6, file), host::HostError);
}

TEST(GifTiming, RefusesBytesThatAreNotAWholeGif) {
    std::vector<host::Picture> one;
    one.emplace_back(4, 4);
    const auto file = test::scratch_file("whole.gif");
    host::save_gif_animation(one, 6, file);
    auto bytes = read_bytes(file);
    bytes.resize(bytes.size() - 4);
    EXPECT_THROW(host::with_gif_timing(bytes, 6), host::HostError);
    EXPECT_THROW(host::with_gif_timing({'P', 'N', 'G'}, 6), host::HostError);
}

} // namespace
