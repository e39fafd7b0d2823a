// PNG files from pictures, through GDI+.
#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <vector>

#include "errors.h"
#include "picture.h"

namespace host {

namespace {

// GDI+ is started once for the life of the program.
class GdiplusSession {
  public:
    // The static is constructed at the first call; if the constructor throws, the next call tries
    // again. The destructor runs at program exit.
    static void ensure() { static GdiplusSession session; }

  private:
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok)
            throw HostError("GDI+ cannot be started");
    }
    ~GdiplusSession() { Gdiplus::GdiplusShutdown(token_); }
    ULONG_PTR token_ = 0;
};

CLSID png_encoder() {
    UINT count = 0;
    UINT bytes = 0;
    // The byte count covers more than count entries: the strings that the entries point to,
    // MimeType among them, lie in the same buffer, so it must live through the comparison below.
    Gdiplus::GetImageEncodersSize(&count, &bytes);
    std::vector<unsigned char> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (bytes && Gdiplus::GetImageEncoders(count, bytes, encoders) == Gdiplus::Ok)
        for (UINT i = 0; i < count; ++i)
            if (std::wcscmp(encoders[i].MimeType, L"image/png") == 0)
                return encoders[i].Clsid;
    throw HostError("GDI+ has no PNG encoder");
}

} // namespace

std::vector<std::uint8_t> Picture::png(bool black_transparent) const {
    GdiplusSession::ensure();
    // GDI may still hold drawing calls back; they must reach the pixels before these are read
    // directly.
    GdiFlush();
    const CLSID encoder = png_encoder();
    std::vector<std::uint32_t> argb;
    if (black_transparent) {
        argb.assign(pixels_, pixels_ + static_cast<std::size_t>(width_) * height_);
        // Pure black becomes wholly transparent and the rest opaque, whatever the top byte held:
        // 0x00102030 gives 0xFF102030.
        for (std::uint32_t& pixel : argb)
            pixel = (pixel & 0x00FFFFFF) == 0 ? 0 : (pixel | 0xFF000000);
    }
    // The bitmap reads these pixels in place, so argb must outlive it. Without black_transparent
    // the RGB format ignores the top byte.
    Gdiplus::Bitmap bitmap(width_, height_, width_ * 4,
                           black_transparent ? PixelFormat32bppARGB : PixelFormat32bppRGB,
                           black_transparent ? reinterpret_cast<BYTE*>(argb.data())
                                             : reinterpret_cast<BYTE*>(pixels_));
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream: the last Release frees it, so the bytes are copied out
    // before owned goes.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        throw HostError("no memory for a PNG picture");
    const std::unique_ptr<IStream, void (*)(IStream*)> owned(
        stream, [](IStream* unused) { unused->Release(); });
    if (bitmap.GetLastStatus() != Gdiplus::Ok ||
        bitmap.Save(stream, &encoder, nullptr) != Gdiplus::Ok)
        throw HostError("GDI+ cannot encode the picture as PNG");
    HGLOBAL memory = nullptr;
    GetHGlobalFromStream(stream, &memory);
    STATSTG stat{};
    // The size comes from the stream, since the memory block may be larger than what was written.
    stream->Stat(&stat, STATFLAG_NONAME);
    const auto* begin = static_cast<const std::uint8_t*>(GlobalLock(memory));
    std::vector<std::uint8_t> bytes(begin, begin + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return bytes;
}

} // namespace host
