/*
 * Loads a BMP into a 32-bit Picture: the loaded bitmap's depth is checked, then GDI copies it
 * across and converts the pixels on the way. Each failed check throws before the source context is
 * created, so that raw handle is never left open by one.
 */
#include "bmp_file.h"

#include <windows.h>

#include "errors.h"

namespace host {

Picture read_bmp_file(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file))
        throw HostError("the file " + file.generic_string() + " does not exist");
    // A DIB section keeps the file's own depth, which GetObject reports.
    BitmapHandle bitmap(static_cast<HBITMAP>(LoadImageW(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0,
                                                        LR_LOADFROMFILE | LR_CREATEDIBSECTION)));
    DIBSECTION info{};
    // GetObjectW returns the full DIBSECTION size only for a DIB section, so a shorter answer is
    // refused along with a failed load.
    if (!bitmap || GetObjectW(bitmap.get(), sizeof info, &info) != sizeof info)
        throw HostError(file.generic_string() + " is not a BMP picture");
    const int depth = info.dsBm.bmBitsPixel;
    if (depth != 8 && depth != 24)
        throw HostError(file.generic_string() + " has " + std::to_string(depth) +
                        " bits a pixel; an 8-bit or 24-bit BMP is needed");
    Picture picture(info.dsBm.bmWidth, info.dsBm.bmHeight);
    HDC source = CreateCompatibleDC(picture.dc());
    const HGDIOBJ previous = SelectObject(source, bitmap.get());
    BitBlt(picture.dc(), 0, 0, picture.width(), picture.height(), source, 0, 0, SRCCOPY);
    // The bitmap has to leave the context before its handle is closed, as GDI does not delete a
    // selected bitmap.
    SelectObject(source, previous);
    DeleteDC(source);
    GdiFlush();
    return picture;
}

} // namespace host
