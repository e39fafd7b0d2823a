/*
 * Draws a gauge as a picture from its module's element records and the values the host holds for
 * them. render_gauge copies the root's bitmap as the background, lets a GaugeRenderer draw the
 * other elements over it in the order of the tree walk, then scales the result and outlines mouse
 * areas if asked. Pictures are written both by GDI and through a pixel pointer, so GdiFlush has to
 * come between GDI drawing and direct access. Pure black is left out when one picture is laid over
 * another. A missing bitmap or font adds a note and drawing goes on; graver failures throw.
 */
#include "render.h"

#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

#include "element_tree.h"
#include "errors.h"
#include "hex.h"
#include "mouse_areas.h"

namespace host {

namespace {

constexpr int kMaxPictureSide = 16384;

// At four bytes a pixel this is 256 MB. A picture of 16384 x 4096 just reaches it and is still
// allowed.
constexpr std::int64_t kMaxPicturePixels = 64LL * 1024 * 1024;
constexpr std::uint32_t kMaxNeedleRows = 4096;
constexpr int kMaxScale = 16;

// Where a bitmap's corner lands: position less offset plus shift, worked out
// wide and held well off the picture, since a module's values may lie
// anywhere in 32 bits.
int placed(std::int32_t position, std::int32_t offset, int shift = 0) {
    // Widening the first operand makes the whole sum 64 bits wide. The limit is 65536 either way,
    // four times the longest side, so a picture held at the limit still lies wholly off the
    // canvas: at -65536 even one 16384 wide ends at -49152.
    const std::int64_t corner = std::int64_t{position} - offset + shift;
    return static_cast<int>(
        std::clamp<std::int64_t>(corner, -4 * kMaxPictureSide, 4 * kMaxPictureSide));
}

// GDI+ is started once for the life of the program.
class GdiplusSession {
  public:
    // The local static is constructed on the first call and left alone by later ones. If the
    // constructor throws, it counts as not constructed, so the next call tries again.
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
    // Sized by the byte count, not by the number of encoders, because GDI+ puts the strings that
    // the entries point to in the same buffer. The class identifier is returned by value, so it
    // outlives the buffer.
    std::vector<unsigned char> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (bytes && Gdiplus::GetImageEncoders(count, bytes, encoders) == Gdiplus::Ok)
        for (UINT i = 0; i < count; ++i)
            if (std::wcscmp(encoders[i].MimeType, L"image/png") == 0)
                return encoders[i].Clsid;
    throw HostError("GDI+ has no PNG encoder");
}

using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;
using PenHandle = std::unique_ptr<std::remove_pointer_t<HPEN>, GdiObjectDeleter>;

// Selects an object into a device context for the life of the selection.
class Selection {
  public:
    // The destructor puts the previous object back, so the selected one can be deleted afterwards.
    // A handle must therefore be declared before its Selection, which makes it the later of the
    // two to be destroyed.
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Loads each bitmap at most once. An id without a usable bitmap is kept as an empty optional, so
// it is not looked up in the module again. The returned pointers stay valid while the cache lives,
// as map entries do not move when others are added.
class BitmapCache {
  public:
    explicit BitmapCache(const GaugeModule& module) : module_(module) {}
    const Picture* get(std::int32_t id) {
        auto found = pictures_.find(id);
        if (found == pictures_.end())
            found = pictures_.emplace(id, bitmap_picture(module_, id)).first;
        return found->second ? &*found->second : nullptr;
    }

  private:
    const GaugeModule& module_;
    std::map<std::int32_t, std::optional<Picture>> pictures_;
};

// The angle in radians from one point to another. As y grows downward, angles grow clockwise: from
// (10, 10) to (10, 20) is atan2(10, 0), a quarter turn, straight down. Converting to double before
// subtracting avoids integer overflow.
double direction_to(panel::Point from, panel::Point to) {
    return std::atan2(static_cast<double>(to.y) - from.y, static_cast<double>(to.x) - from.x);
}

// Draws one element at a time onto the canvas. It holds references to the host, the canvas and the
// notes, so all three must outlive it.
class GaugeRenderer {
  public:
    GaugeRenderer(GaugeHost& host, Picture& canvas, std::vector<std::string>& notes)
        : host_(host), module_(host.module()), canvas_(canvas), notes_(notes), bitmaps_(module_) {}

    void draw(panel::ElementHeader* element) {
        // An element for which the host has no state is drawn from a default ElementState.
        const ElementState* found = host_.state(element);
        const ElementState state = found ? *found : ElementState{};
        switch (element->kind) {
        case panel::kStaticImage:
            draw_bitmap(*element, element->bitmap_id, 0, 0);
            break;
        case panel::kNeedle:
            draw_needle(element_as<panel::NeedleElement>(element), state.value);
            break;
        case panel::kString:
            draw_string(element_as<panel::StringElement>(element), state.text);
            break;
        case panel::kSlider: {
            auto& slider = element_as<panel::SliderElement>(element);
            // A slider is a bitmap moved along both axes: x_value with the x scale shifts it
            // sideways, value with the y scale up or down. Both shifts are added to the element's
            // normal place.
            draw_bitmap(*element, element->bitmap_id, slider_shift(state.x_value, slider.x.scale),
                        slider_shift(state.value, slider.y.scale));
            break;
        }
        case panel::kIcon: {
            auto& icon = element_as<panel::IconElement>(element);
            const std::optional<int> icon_state_index = icon_state(state.value, icon.state_count);
            if (!icon_state_index) {
                note(*element, "shows nothing for the value " + std::to_string(state.value));
                break;
            }
            draw_bitmap(*element, panel::icon_bitmap_id(element->bitmap_id, *icon_state_index), 0,
                        0);
            break;
        }
        default:
            break;
        }
    }

  private:
    void note(const panel::ElementHeader& element, const std::string& what) {
        notes_.push_back("the " + describe_element(element) + " " + what);
    }

    // The cache remembers a missing bitmap, but the note is written on every request, so each
    // element that asks for it is named.
    const Picture* bitmap(const panel::ElementHeader& element, std::int32_t id) {
        const Picture* picture = bitmaps_.get(id);
        if (!picture)
            note(element, "has no bitmap " + std::to_string(id) + " in the module");
        return picture;
    }

    void draw_bitmap(const panel::ElementHeader& element, std::int32_t id, int shift_x,
                     int shift_y) {
        if (const Picture* picture = bitmap(element, id))
            canvas_.draw_transparent(*picture,
                                     placed(element.position.x, element.offset.x, shift_x),
                                     placed(element.position.y, element.offset.y, shift_y));
    }

    void draw_needle(const panel::NeedleElement& needle, double value) {
        const Picture* picture = bitmap(needle.header, needle.header.bitmap_id);
        if (!picture)
            return;
        const std::optional<double> direction = needle_direction(module_, needle, value);
        if (!direction)
            note(needle.header, "has no table rows; it is drawn unturned");
        const panel::Point pivot = needle.header.offset;
        // The direction in which the needle points within its own bitmap, from pivot to tip. Where
        // the two coincide there is no direction, and 0 is used.
        const double own_direction = (needle.tip.x == pivot.x && needle.tip.y == pivot.y)
                                         ? 0.0
                                         : direction_to(pivot, needle.tip);
        // Only the difference is turned. A needle drawn pointing up (-pi/2) that should point
        // right (0) is turned by pi/2, a quarter turn clockwise.
        const double turn = direction ? *direction - own_direction : 0.0;
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        // Wine's PlgBlt turns bitmaps only by right angles, so the needle is
        // turned here: each picture pixel takes the needle pixel it comes
        // from (nearest neighbour); the centre of the pivot pixel lies on the
        // centre of the position pixel.
        const double centre_x = needle.header.position.x + 0.5;
        const double centre_y = needle.header.position.y + 0.5;
        // The bitmap's diagonal: at whatever angle, no point of the bitmap is farther than this
        // from a pivot inside it. It limits the loops to a square around the position instead of
        // the whole canvas.
        const double reach = std::hypot(double(picture->width()), double(picture->height()));
        Picture layer(canvas_.width(), canvas_.height());
        // Clamped as doubles: a module's position may lie anywhere in 32 bits.
        auto within = [](double edge, int limit) {
            return static_cast<int>(std::clamp(edge, 0.0, double(limit)));
        };
        const int left = within(std::floor(centre_x - reach), canvas_.width());
        const int right = within(std::ceil(centre_x + reach), canvas_.width());
        const int top = within(std::floor(centre_y - reach), canvas_.height());
        const int bottom = within(std::ceil(centre_y + reach), canvas_.height());
        const std::uint32_t* source = picture->pixels();
        std::uint32_t* target = layer.pixels();
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const double dx = x + 0.5 - centre_x;
                const double dy = y + 0.5 - centre_y;
                // Turns the canvas pixel back into the bitmap. With a quarter turn (c = 0, s = 1),
                // pivot (2, 20) and a pixel 5 to the right of the position, dx is 5 and dy is 0,
                // so u is floor(2.5) = 2 and v is floor(15.5) = 15: the pixel five above the
                // pivot. Going from canvas to bitmap leaves no holes in the turned needle.
                const double u = std::floor(pivot.x + 0.5 + c * dx + s * dy);
                const double v = std::floor(pivot.y + 0.5 - s * dx + c * dy);
                // Compared as doubles, so only values inside the bitmap are converted to an index.
                // Since the floor is taken first, -0.3 becomes -1 and is rejected, where plain
                // truncation would give 0.
                if (u >= 0 && v >= 0 && u < picture->width() && v < picture->height())
                    target[static_cast<std::size_t>(y) * layer.width() + x] =
                        source[static_cast<std::size_t>(v) * picture->width() +
                               static_cast<std::size_t>(u)];
            }
        canvas_.draw_transparent(layer, 0, 0);
    }

    void draw_string(const panel::StringElement& element, const std::string& text) {
        const int width = element.box_width;
        const int height = element.box_height;
        if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
            note(element.header, "has an empty or oversized box");
            return;
        }
        // The layer starts out in the background colour. As pure black is left out when the layer
        // is drawn, a black background lets the canvas show through, while another colour covers
        // the box.
        Picture layer(width, height, element.background_colour);
        // The array need not hold a terminator when the name fills it, so the length is bounded by
        // the array's size.
        const std::string face(element.font_face,
                               strnlen(element.font_face, sizeof element.font_face));
        const int weight = static_cast<int>(std::min<std::uint32_t>(element.font_weight, 1000));
        const FontChoice font = resolve_font(face, weight);
        const BYTE charset = element.character_set <= 255 ? static_cast<BYTE>(element.character_set)
                                                          : static_cast<BYTE>(DEFAULT_CHARSET);
        // The count used for measuring is held between 1 and 256; an element that asks for 0
        // characters is fitted as if it asked for one.
        const int characters = std::max<int>(
            1, static_cast<int>(std::min<std::uint32_t>(element.character_count, 256)));
        const std::string digits(static_cast<std::size_t>(characters), '0');

        // Cell height: the box height, less while the digits are too wide.
        FontHandle handle;
        for (int cell = height; cell >= 1; --cell) {
            handle.reset(CreateFontA(cell, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, charset,
                                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, font.face.c_str()));
            // This selection ends with each pass, so the font is out of the device context before
            // the next reset deletes it.
            Selection selected(layer.dc(), handle.get());
            SIZE extent{};
            GetTextExtentPoint32A(layer.dc(), digits.c_str(), characters, &extent);
            if (extent.cx <= width)
                break;
            // Jumps to about the height that fits rather than going down one by one. With cell 30,
            // width 60 and a measured 90, 30 * 60 / 90 + 1 is 21, and the loop's decrement gives
            // 20. The result is at most the present cell, so the decrement always makes progress.
            // If no height fits, the handle keeps the last font tried.
            cell = std::min(cell,
                            static_cast<int>(static_cast<long long>(cell) * width / extent.cx) + 1);
        }
        Selection selected(layer.dc(), handle.get());
        char used[LF_FACESIZE] = {};
        GetTextFaceA(layer.dc(), LF_FACESIZE, used);
        if (_stricmp(used, font.face.c_str()) != 0)
            note(element.header, "asks for the font \"" + face +
                                     "\", which is not installed; GDI used \"" + used + "\"");
        SetTextColor(layer.dc(), element.text_colour & 0x00FFFFFF);
        SetBkMode(layer.dc(), TRANSPARENT);
        RECT box{0, 0, width, height};
        std::string buffer = text;
        // DT_CALCRECT would make DrawTextA measure without drawing, and DT_MODIFYSTRING lets it
        // write to the string, possibly beyond the end of a buffer that has no spare room. Both
        // are taken out whatever the element asks for.
        const UINT flags = element.text_flags & ~static_cast<UINT>(DT_CALCRECT | DT_MODIFYSTRING);
        DrawTextA(layer.dc(), buffer.data(), static_cast<int>(buffer.size()), &box, flags);
        GdiFlush();
        canvas_.draw_transparent(layer, placed(element.header.position.x, element.header.offset.x),
                                 placed(element.header.position.y, element.header.offset.y));
    }

    GaugeHost& host_;
    const GaugeModule& module_;
    Picture& canvas_;
    std::vector<std::string>& notes_;
    // Has to stay below module_: members are initialised in the order they are declared, and the
    // cache is built from that reference.
    BitmapCache bitmaps_;
};

void draw_label(HDC dc, int x, int y, const std::string& text, COLORREF colour) {
    SetTextColor(dc, colour);
    SetBkColor(dc, RGB(16, 16, 16));
    SetBkMode(dc, OPAQUE);
    TextOutA(dc, x, y, text.data(), static_cast<int>(text.size()));
}

// Outlines every mouse area on the (scaled) picture: groups in cyan with
// their help id at the bottom left, areas in yellow with their event id or
// handler (as an offset into the module) and help id at the top left.
void draw_mouse_areas(GaugeHost& host, Picture& picture, int scale,
                      std::vector<std::string>& notes) {
    if (!host.mouse_list() || !host.mouse_list_registered())
        return notes.push_back("the gauge has no mouse areas to outline");
    const MouseAreas areas = host.mouse_areas();
    const COLORREF group_colour = RGB(0, 255, 255);
    const COLORREF area_colour = RGB(255, 230, 0);
    // The negative height asks for characters 11 pixels high, not for a cell of that height. The
    // text is not scaled with the picture.
    FontHandle font(CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                                DEFAULT_PITCH, "Liberation Sans"));
    Selection font_selected(picture.dc(), font.get());
    // Rectangle fills its inside with the current brush; the null brush leaves the gauge visible
    // there.
    Selection brush_selected(picture.dc(), GetStockObject(NULL_BRUSH));
    for (const MouseArea& area : areas.areas()) {
        if (area.box.width <= 0 || area.box.height <= 0)
            continue;
        const bool group = area.is_group();
        const COLORREF colour = group ? group_colour : area_colour;
        PenHandle pen(CreatePen(PS_SOLID, 1, colour));
        Selection pen_selected(picture.dc(), pen.get());
        // Areas are in unscaled gauge pixels. At scale 3 a box with x 10 and width 20 runs from 30
        // to 90; Rectangle leaves out the right and bottom edges, so its last line is column 89,
        // still within the area.
        const int left = area.box.x * scale;
        const int top = area.box.y * scale;
        const int right = (area.box.x + area.box.width) * scale;
        const int bottom = (area.box.y + area.box.height) * scale;
        Rectangle(picture.dc(), left, top, right, bottom);
        const panel::MouseRect& row = *area.row;
        std::string label(group ? "G" : "A");
        label += std::to_string(area.row_index);
        if (!group) {
            if (row.event_id)
                label += " ev " + std::to_string(row.event_id);
            if (row.handler)
                label +=
                    " fn +" +
                    hex(host.module().relative_address(reinterpret_cast<const void*>(row.handler)));
        }
        // A group shows whatever help id is found for it, an area only when its own row carries
        // one.
        if (const std::uint32_t help = areas.help_id(area); help && (group || row.help_id))
            label += " help " + std::to_string(help);
        draw_label(picture.dc(), left + 2, group ? bottom - 14 : top + 2, label, colour);
    }
    GdiFlush();
}

// The sizes are compared first, so std::equal cannot run past the end of `b`. The casts are needed
// because std::tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Makes a 32-bit DIB section selected into its own memory device context, so the same pixels can
// be reached by GDI and through pixels_. Rows of four-byte pixels need no padding: pixel (x, y) is
// pixels_[y * width + x].
Picture::Picture(int width, int height, COLORREF fill) : width_(width), height_(height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        static_cast<std::int64_t>(width) * height > kMaxPicturePixels)
        throw HostError("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is out of range");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The destructor does not run for an object whose constructor throws, so whichever of the two
    // was made is released here.
    if (!dc_ || !bitmap_) {
        if (bitmap_)
            DeleteObject(bitmap_);
        if (dc_)
            DeleteDC(dc_);
        throw HostError("GDI cannot make a picture of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
    }
    pixels_ = static_cast<std::uint32_t*>(bits);
    original_ = SelectObject(dc_, bitmap_);
    // A COLORREF has red in its lowest byte, a DIB pixel has blue there. RGB(255, 230, 0) is
    // 0x0000E6FF as a COLORREF and becomes the word 0x00FFE600.
    const std::uint32_t word = (GetRValue(fill) << 16) | (GetGValue(fill) << 8) |
                               static_cast<std::uint32_t>(GetBValue(fill));
    std::fill_n(pixels_, static_cast<std::size_t>(width) * height, word);
}

// Takes over the handles. The null dc_ left behind makes the other picture's destructor do
// nothing; its size is left as it was, but it has no pixels any more.
Picture::Picture(Picture&& other) noexcept
    : width_(other.width_), height_(other.height_), dc_(other.dc_), bitmap_(other.bitmap_),
      original_(other.original_), pixels_(other.pixels_) {
    other.dc_ = nullptr;
    other.bitmap_ = nullptr;
    other.pixels_ = nullptr;
}

// Swapping hands this picture's old handles to `other`, whose destructor releases them. Assigning
// a picture to itself changes nothing.
Picture& Picture::operator=(Picture&& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(dc_, other.dc_);
    std::swap(bitmap_, other.bitmap_);
    std::swap(original_, other.original_);
    std::swap(pixels_, other.pixels_);
    return *this;
}

Picture::~Picture() {
    if (dc_) {
        // The bitmap must leave the device context before it can be deleted, which is why the
        // original one was kept.
        SelectObject(dc_, original_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
}

// The coordinates are not checked, so the caller must keep them within the picture. The flush lets
// pending GDI drawing reach the pixels before they are read.
COLORREF Picture::at(int x, int y) const {
    GdiFlush();
    const std::uint32_t word = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

void Picture::draw_transparent(const Picture& source, int x, int y) {
    TransparentBlt(dc_, x, y, source.width(), source.height(), source.dc(), 0, 0, source.width(),
                   source.height(), RGB(0, 0, 0));
    GdiFlush();
}

// COLORONCOLOR copies pixels without blending, so each one becomes a block of factor x factor. The
// larger picture has to pass the constructor's limits too: 1000 x 500 at factor 16 is 128 million
// pixels and throws.
Picture Picture::scaled(int factor) const {
    Picture larger(width_ * factor, height_ * factor);
    SetStretchBltMode(larger.dc(), COLORONCOLOR);
    StretchBlt(larger.dc(), 0, 0, larger.width(), larger.height(), dc_, 0, 0, width_, height_,
               SRCCOPY);
    GdiFlush();
    return larger;
}

void Picture::save_png(const std::filesystem::path& file) const {
    GdiplusSession::ensure();
    GdiFlush();
    const CLSID encoder = png_encoder();
    // The GDI+ bitmap uses the pixels in place with a row length of width * 4 bytes, so this
    // picture must stay alive until Save returns. The RGB format ignores the unused top byte.
    Gdiplus::Bitmap bitmap(width_, height_, width_ * 4, PixelFormat32bppRGB,
                           reinterpret_cast<BYTE*>(pixels_));
    if (bitmap.GetLastStatus() != Gdiplus::Ok ||
        bitmap.Save(file.wstring().c_str(), &encoder, nullptr) != Gdiplus::Ok)
        throw HostError(file.string() + ": the PNG file cannot be written");
}

// Gives the angle at which the dial shows `value`, interpolated between the two table rows around
// it, or nothing for an empty table. The table may rise or fall; each pair of neighbours is tested
// with its smaller and larger value, and the first pair that encloses the value decides.
std::optional<double> needle_direction(const GaugeModule& module,
                                       const panel::NeedleElement& needle, double value) {
    const std::uint32_t rows = needle.row_count;
    if (rows == 0)
        return std::nullopt;
    if (rows > kMaxNeedleRows || !module.contains(needle.table, rows * sizeof(panel::NeedlePoint)))
        throw ModuleFault("the needle table of the " + describe_element(needle.header) +
                          " lies outside the module");
    const panel::NeedlePoint* table = needle.table;
    auto row_direction = [&](std::uint32_t row) {
        return direction_to(needle.header.position, table[row].dial_point);
    };
    // NaN fails every comparison below and a single row has no neighbour, so both take the first
    // row.
    if (std::isnan(value) || rows == 1)
        return row_direction(0);
    for (std::uint32_t i = 0; i + 1 < rows; ++i) {
        const double a = table[i].value;
        const double b = table[i + 1].value;
        if (!(value >= std::min(a, b) && value <= std::max(a, b)))
            continue;
        // Two rows of equal value would lead to a division by zero; the first of them is used.
        if (a == b)
            return row_direction(i);
        const double from = row_direction(i);
        // remainder brings the difference into -pi to pi, so the needle takes the short way round.
        // From 170 to -170 degrees the plain difference is -340, which becomes +20, and halfway
        // lies at 180 rather than at 0.
        const double turn = std::remainder(row_direction(i + 1) - from, 2 * std::numbers::pi);
        return from + (value - a) / (b - a) * turn;
    }
    // Outside the table: the end row on the value's side.
    const std::uint32_t last = rows - 1;
    // In a table rising from 0 to 100, the value 150 is above and the first row is not the larger,
    // so the last row is taken; -5 gives the first. In a falling table the two answers change
    // places.
    const bool first_is_larger = table[0].value > table[last].value;
    const bool above = value > std::max(table[0].value, table[last].value);
    return row_direction(above == first_is_larger ? 0 : last);
}

std::optional<int> icon_state(double value, std::uint32_t state_count) {
    if (!std::isfinite(value) || value <= -1.0 || value >= static_cast<double>(state_count))
        return std::nullopt;
    return static_cast<int>(std::trunc(value));
}

// Drops the fraction, so 0.5 with scale 101 shifts by 50. The clamp comes before the conversion,
// as a double outside the range of int must not be converted; NaN, such as infinity times 0,
// shifts by 0.
int slider_shift(double value, double scale) {
    const double shift = value * scale;
    if (std::isnan(shift))
        return 0;
    return static_cast<int>(
        std::clamp(std::trunc(shift), -double(kMaxPictureSide), double(kMaxPictureSide)));
}

namespace {
int CALLBACK note_font_found(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Returning 0 ends the enumeration, as one match is enough.
    return 0;
}
} // namespace

bool font_installed(std::string_view face) {
    // An empty name would make GDI list all fonts and so seem installed. A name of LF_FACESIZE
    // characters or more leaves no room for the terminator, which otherwise comes from the zeroed
    // structure.
    if (face.empty() || face.size() >= LF_FACESIZE)
        return false;
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(wanted.lfFaceName, face.data(), face.size());
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExA(dc, &wanted, note_font_found, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

FontChoice resolve_font(std::string_view face, int weight) {
    if (font_installed(face))
        return {std::string(face), weight};
    // Metric-compatible stand-ins, in order of preference.
    struct Alias {
        std::string_view face;
        std::string_view stand_in;
        bool bold;
    };
    static constexpr Alias aliases[] = {
        {"Courier New", "Liberation Mono", false},
        {"Courier", "Liberation Mono", false},
        {"Arial", "Liberation Sans", false},
        {"Helvetica", "Liberation Sans", false},
        {"Times New Roman", "Liberation Serif", false},
        {"Tahoma Bold", "Tahoma", true},
        {"Tahoma Bold", "Liberation Sans", true},
        {"Tahoma", "Liberation Sans", false},
        {"Verdana", "Liberation Sans", false},
    };
    for (const Alias& alias : aliases)
        if (equal_ignoring_case(alias.face, face) && font_installed(alias.stand_in))
            return {std::string(alias.stand_in), alias.bold ? std::max(weight, FW_BOLD) : weight};
    // "Face Bold" names the bold style of Face.
    constexpr std::string_view bold_suffix = " Bold";
    if (face.size() > bold_suffix.size() &&
        equal_ignoring_case(face.substr(face.size() - bold_suffix.size()), bold_suffix))
        return resolve_font(face.substr(0, face.size() - bold_suffix.size()),
                            std::max(weight, FW_BOLD));
    return {std::string(face), weight};
}

// Throws for a scale out of range or a missing background bitmap; lesser problems are returned as
// notes beside the picture.
Rendering render_gauge(GaugeHost& host, const RenderOptions& options) {
    if (options.scale < 1 || options.scale > kMaxScale)
        throw HostError("the scale must be a whole number from 1 to " + std::to_string(kMaxScale));
    GaugeModule& module = host.module();
    panel::StaticImageElement* root = module.root();
    const std::vector<TreeNode> nodes = walk_element_tree(module, &root->header);
    std::optional<Picture> background = bitmap_picture(module, root->header.bitmap_id);
    if (!background)
        throw HostError(module.path().string() + ": the module has no bitmap " +
                        std::to_string(root->header.bitmap_id) + " for its background");
    Rendering rendering{Picture(background->width(), background->height()), {}};
    BitBlt(rendering.picture.dc(), 0, 0, background->width(), background->height(),
           background->dc(), 0, 0, SRCCOPY);
    GdiFlush();
    GaugeRenderer renderer(host, rendering.picture, rendering.notes);
    // Starts at 1 because node 0 is the root, whose bitmap is already the background.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        renderer.draw(nodes[i].element);
    // Scaling comes before the outlines so that their lines stay one pixel wide and the labels
    // keep their size.
    if (options.scale > 1)
        rendering.picture = rendering.picture.scaled(options.scale);
    if (options.mouse_areas)
        draw_mouse_areas(host, rendering.picture, options.scale, rendering.notes);
    return rendering;
}

// Copies a bitmap of the module into a Picture, whereby GDI converts its colour depth to 32 bits.
// The result is empty if the bitmap cannot be loaded or has a side outside 1 to kMaxPictureSide.
std::optional<Picture> bitmap_picture(const GaugeModule& module, std::int32_t id) {
    BitmapHandle bitmap(module.load_bitmap(id));
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap.get(), sizeof info, &info) || info.bmWidth <= 0 ||
        info.bmHeight <= 0 || info.bmWidth > kMaxPictureSide || info.bmHeight > kMaxPictureSide)
        return std::nullopt;
    Picture picture(info.bmWidth, info.bmHeight);
    HDC source = CreateCompatibleDC(picture.dc());
    {
        // The inner block ends this selection before DeleteDC, so the bitmap is out of the device
        // context when its handle releases it.
        Selection selected(source, bitmap.get());
        BitBlt(picture.dc(), 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
    }
    DeleteDC(source);
    GdiFlush();
    return picture;
}

} // namespace host
