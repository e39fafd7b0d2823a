// Owners for GDI handles: device contexts and objects deleted when they go,
// and an object selected into a device context for one scope.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace gdi {

struct ObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};

template <class Handle> using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, ObjectDeleter>;
using Object = Owned<HGDIOBJ>;
using BitmapHandle = Owned<HBITMAP>;
using FontHandle = Owned<HFONT>;
using PenHandle = Owned<HPEN>;
using BrushHandle = Owned<HBRUSH>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// Selects an object into a device context for the life of the selection.
class Selection {
  public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

} // namespace gdi
