// PNG files from pictures, through GDI+.
#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <cstdint>
#include <cwchar>
#include <vector>

#include "errors.h"
#include "file_reasons.h"
#include "picture.h"

namespace host {

namespace {

// GDI+ is started once for the life of the program.
class GdiplusSession {
  public:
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

void Picture::save_png(const std::filesystem::path& file, bool black_transparent) const {
    GdiplusSession::ensure();
    GdiFlush();
    const CLSID encoder = png_encoder();
    std::vector<std::uint32_t> argb;
    if (black_transparent) {
        argb.assign(pixels_, pixels_ + static_cast<std::size_t>(width_) * height_);
        for (std::uint32_t& pixel : argb)
            pixel = (pixel & 0x00FFFFFF) == 0 ? 0 : (pixel | 0xFF000000);
    }
    Gdiplus::Bitmap bitmap(width_, height_, width_ * 4,
                           black_transparent ? PixelFormat32bppARGB : PixelFormat32bppRGB,
                           black_transparent ? reinterpret_cast<BYTE*>(argb.data())
                                             : reinterpret_cast<BYTE*>(pixels_));
    if (bitmap.GetLastStatus() != Gdiplus::Ok ||
        bitmap.Save(file.wstring().c_str(), &encoder, nullptr) != Gdiplus::Ok)
        throw HostError(file.string() + ": the PNG file cannot be written: " +
                        why_unwritable(file).value_or("GDI+ could not save it"));
}

} // namespace host
