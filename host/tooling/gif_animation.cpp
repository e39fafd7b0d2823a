#include "gif_animation.h"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "errors.h"
#include "file_reasons.h"
#include "gif_timing.h"

namespace host {

namespace {

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T> using Com = std::unique_ptr<T, ComRelease>;

// COM for the calling thread, for the length of one animation.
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

class Writer {
  public:
    explicit Writer(const std::filesystem::path& file) : file_(file) {}

    void check(HRESULT result, const char* what) const {
        if (FAILED(result))
            throw HostError(file_.string() + ": the GIF file cannot be written: " +
                            system_reason(static_cast<unsigned long>(result)) + " (" + what + ")");
    }

    template <class T, class Make> Com<T> make(const char* what, Make&& make_it) const {
        T* object = nullptr;
        check(make_it(&object), what);
        return Com<T>(object);
    }

  private:
    const std::filesystem::path& file_;
};

// Sets one metadata item; an encoder that cannot store it still animates.
void try_set(IWICMetadataQueryWriter* writer, const wchar_t* name, PROPVARIANT value) {
    if (writer)
        writer->SetMetadataByName(name, &value);
}

PROPVARIANT bytes(unsigned char* data, ULONG count) {
    PROPVARIANT value{};
    value.vt = VT_UI1 | VT_VECTOR;
    value.caub.cElems = count;
    value.caub.pElems = data;
    return value;
}

// Adds the delay and loop blocks the encoder may have left out.
void add_missing_timing(const std::filesystem::path& file, int delay_centiseconds) {
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    try {
        bytes = with_gif_timing(bytes, delay_centiseconds);
    } catch (const HostError& error) {
        throw HostError(file.string() + ": " + error.what());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw HostError(file.string() + ": the GIF file cannot be written: " +
                        why_unwritable(file).value_or("the system could not write it whole"));
}

// Everything WIC writes; its objects are all released on return, so that the
// file is closed.
void encode(const std::vector<Picture>& frames, int delay_centiseconds,
            const std::filesystem::path& file) {
    const Writer w(file);
    auto factory = w.make<IWICImagingFactory>("creating the imaging factory", [](auto out) {
        return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(out));
    });
    auto stream = w.make<IWICStream>("creating a stream",
                                     [&](auto out) { return factory->CreateStream(out); });
    w.check(stream->InitializeFromFilename(file.wstring().c_str(), GENERIC_WRITE),
            "opening the file");
    auto encoder = w.make<IWICBitmapEncoder>("creating the GIF encoder", [&](auto out) {
        return factory->CreateEncoder(GUID_ContainerFormatGif, nullptr, out);
    });
    w.check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "starting the encoder");
    {
        IWICMetadataQueryWriter* global = nullptr;
        if (SUCCEEDED(encoder->GetMetadataQueryWriter(&global))) {
            // The application extension that makes viewers loop the animation.
            unsigned char application[] = "NETSCAPE2.0";
            unsigned char loop_forever[] = {3, 1, 0, 0, 0};
            try_set(global, L"/appext/application", bytes(application, 11));
            try_set(global, L"/appext/data", bytes(loop_forever, sizeof loop_forever));
            global->Release();
        }
    }
    for (const Picture& picture : frames) {
        const auto width = static_cast<UINT>(picture.width());
        const auto height = static_cast<UINT>(picture.height());
        auto source = w.make<IWICBitmap>("wrapping a frame", [&](auto out) {
            return factory->CreateBitmapFromMemory(
                width, height, GUID_WICPixelFormat32bppBGR, width * 4, width * height * 4,
                reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(picture.pixels())), out);
        });
        auto palette = w.make<IWICPalette>("creating a palette",
                                           [&](auto out) { return factory->CreatePalette(out); });
        w.check(palette->InitializeFromBitmap(source.get(), 256, FALSE), "choosing the palette");
        auto indexed = w.make<IWICFormatConverter>(
            "creating a converter", [&](auto out) { return factory->CreateFormatConverter(out); });
        w.check(indexed->Initialize(source.get(), GUID_WICPixelFormat8bppIndexed,
                                    WICBitmapDitherTypeNone, palette.get(), 0.0,
                                    WICBitmapPaletteTypeCustom),
                "reducing a frame to its palette");
        IWICBitmapFrameEncode* frame_raw = nullptr;
        IPropertyBag2* options = nullptr;
        w.check(encoder->CreateNewFrame(&frame_raw, &options), "adding a frame");
        Com<IWICBitmapFrameEncode> frame(frame_raw);
        w.check(frame->Initialize(options), "starting a frame");
        if (options)
            options->Release();
        w.check(frame->SetSize(width, height), "sizing a frame");
        WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
        w.check(frame->SetPixelFormat(&format), "setting a frame's pixel format");
        w.check(frame->SetPalette(palette.get()), "setting a frame's palette");
        IWICMetadataQueryWriter* metadata = nullptr;
        if (SUCCEEDED(frame->GetMetadataQueryWriter(&metadata))) {
            PROPVARIANT delay{};
            delay.vt = VT_UI2;
            delay.uiVal = static_cast<USHORT>(delay_centiseconds);
            try_set(metadata, L"/grctlext/Delay", delay);
            metadata->Release();
        }
        w.check(frame->WriteSource(indexed.get(), nullptr), "writing a frame");
        w.check(frame->Commit(), "finishing a frame");
    }
    w.check(encoder->Commit(), "finishing the file");
    w.check(stream->Commit(STGC_DEFAULT), "closing the file");
}

} // namespace

void save_gif_animation(const std::vector<Picture>& frames, int delay_centiseconds,
                        const std::filesystem::path& file) {
    if (frames.empty())
        throw HostError(file.string() + ": an animation needs at least one frame");
    for (const Picture& frame : frames)
        if (frame.width() != frames[0].width() || frame.height() != frames[0].height())
            throw HostError(file.string() + ": the frames of an animation differ in size");
    GdiFlush();
    {
        ComSession com;
        encode(frames, delay_centiseconds, file);
    }
    add_missing_timing(file, delay_centiseconds);
}

} // namespace host
