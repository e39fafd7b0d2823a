/*
 * Draws into a block of 32-bit samples by two routes: GDI calls on a memory device context, and
 * direct writes through a pointer to the same memory. Logical coordinates are multiplied by the
 * supersampling factor on the way in, and image() averages each square of samples back to one
 * pixel on the way out. GDI may batch its calls, so code that touches the samples directly calls
 * GdiFlush first to keep the drawing order. Text functions select their font only for the length
 * of one call and convert measurements back to logical units.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace bitmap_gen {
namespace {

// A COLORREF has red in its lowest byte, the reverse of to_sample: pure red is 0x0000FF here and
// 0xFF0000 there. Mixing the two swaps red and blue.
COLORREF to_colorref(Rgb colour) {
    return RGB(colour.r, colour.g, colour.b);
}

// A DIB section pixel: 0x00RRGGBB.
std::uint32_t to_sample(Rgb colour) {
    return (std::uint32_t{colour.r} << 16) | (std::uint32_t{colour.g} << 8) | colour.b;
}

using gdi::Selection;

// Reads the calling thread's last error, so it belongs directly after the call that failed.
std::string last_error_text(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

// Scales the offset from the centre by each radius and tests against the unit circle. For bounds
// of 4 by 2 at the origin, (3, 1) gives 0.25 and is inside, while (3.5, 1.75) gives 1.125 and is
// outside. Empty or reversed bounds contain nothing, which also avoids dividing by zero.
bool inside_ellipse(Rect bounds, double x, double y) {
    const double rx = (bounds.right - bounds.left) / 2;
    const double ry = (bounds.bottom - bounds.top) / 2;
    if (rx <= 0 || ry <= 0) {
        return false;
    }
    const double dx = (x - (bounds.left + rx)) / rx;
    const double dy = (y - (bounds.top + ry)) / ry;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

Image::Image(int width, int height, Rgb fill) : width_(width), height_(height) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("image size must be positive, got " + std::to_string(width) +
                                    " x " + std::to_string(height));
    }
    pixels_.assign(static_cast<std::size_t>(width) * height, fill);
}

// Pixels are stored row by row: in an image 10 wide, (3, 2) is element 23. Both at() and set() go
// through this check, so a bad coordinate throws instead of reaching a neighbouring row.
std::size_t Image::index(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") lies outside the image");
    }
    return static_cast<std::size_t>(y) * width_ + x;
}

// Creates a font, selects it and makes sure GDI did not quietly substitute
// another face for a missing one.
class Canvas::FontSelection {
  public:
    // The negative height asks GDI for an em height; a positive one would mean the height of the
    // whole cell. GDI's own smoothing is switched off, so soft edges come only from averaging the
    // samples in image().
    FontSelection(HDC dc, const Font& font, int device_height) : dc_(dc) {
        font_.reset(CreateFontA(-device_height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                font.face.c_str()));
        if (!font_) {
            throw std::runtime_error(last_error_text("CreateFont"));
        }
        previous_ = SelectObject(dc_, font_.get());
        char actual[LF_FACESIZE] = {};
        GetTextFaceA(dc_, LF_FACESIZE, actual);
        // CreateFont succeeds even for an unknown face, so the name of the face really selected is
        // compared, ignoring case.
        if (_stricmp(actual, font.face.c_str()) != 0) {
            // The destructor does not run when the constructor throws, so the old font has to be
            // put back here before font_ is released.
            SelectObject(dc_, previous_);
            throw std::runtime_error("font face \"" + font.face +
                                     "\" is not installed (GDI would use \"" + actual + "\")");
        }
    }
    // This body runs before the members are destroyed, so the font is no longer selected when
    // font_ lets go of it.
    ~FontSelection() { SelectObject(dc_, previous_); }
    FontSelection(const FontSelection&) = delete;
    FontSelection& operator=(const FontSelection&) = delete;

  private:
    gdi::Object font_;
    HDC dc_;
    HGDIOBJ previous_ = nullptr;
};

Canvas::Canvas(int width, int height, int supersample)
    : width_(width), height_(height), scale_(supersample) {
    if (width <= 0 || height <= 0 || supersample <= 0) {
        throw std::invalid_argument("canvas size and supersampling must be positive");
    }
    dc_.reset(CreateCompatibleDC(nullptr));
    if (!dc_) {
        throw std::runtime_error(last_error_text("CreateCompatibleDC"));
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // The bitmap is measured in samples: a 100 pixel wide canvas with a supersample of 4 is 400
    // wide.
    info.bmiHeader.biWidth = width * scale_;
    info.bmiHeader.biHeight = -height * scale_; // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits per sample the rows need no padding, so sample (x, y) is simply y times the
    // device width plus x.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap_ || bits == nullptr) {
        throw std::runtime_error(last_error_text("CreateDIBSection"));
    }
    // The memory belongs to the bitmap, so this pointer is valid only as long as bitmap_ lives.
    samples_ = static_cast<std::uint32_t*>(bits);
    original_bitmap_ = SelectObject(dc_.get(), bitmap_.get());
    clear(transparent_black);
}

Canvas::~Canvas() {
    // The bitmap can only be deleted once it is no longer selected.
    SelectObject(dc_.get(), original_bitmap_);
}

// Rounds to the nearest sample edge: with a scale of 4, 1.3 becomes 5.2 and then 5.
int Canvas::device(double logical) const {
    return static_cast<int>(std::lround(logical * scale_));
}

POINT Canvas::device(Point logical) const {
    return {device(logical.x), device(logical.y)};
}

std::vector<POINT> Canvas::device(std::span<const Point> logical) const {
    std::vector<POINT> points;
    points.reserve(logical.size());
    for (const Point& p : logical) {
        points.push_back(device(p));
    }
    return points;
}

// Takes device coordinates without a range check. The caller must stay inside the bitmap and must
// have flushed GDI beforehand.
std::uint32_t Canvas::sample(int x, int y) const {
    return samples_[static_cast<std::size_t>(y) * width_ * scale_ + x];
}

void Canvas::clear(Rgb colour) {
    // Without this, drawing still queued in GDI could land on top of the fresh fill.
    GdiFlush();
    std::fill_n(samples_, static_cast<std::size_t>(width_) * height_ * scale_ * scale_,
                to_sample(colour));
}

// FillRect leaves out the right and bottom edges, matching the half-open Rect, so rectangles
// sharing an edge meet without gap or overlap. Edges are rounded first, so at a scale of 1 a span
// from 1.1 to 1.4 collapses and paints nothing.
void Canvas::fill_rect(Rect area, Rgb colour) {
    const RECT rect{device(area.left), device(area.top), device(area.right), device(area.bottom)};
    gdi::Object brush(CreateSolidBrush(to_colorref(colour)));
    FillRect(dc_.get(), &rect, static_cast<HBRUSH>(brush.get()));
}

void Canvas::fill_ellipse(Rect bounds, Rgb colour) {
    // Sampled directly: GDI implementations disagree on whether Ellipse
    // without a pen covers the last column and row of its bounds.
    shade(bounds, [&](double x, double y) -> std::optional<Rgb> {
        if (inside_ellipse(bounds, x, y)) {
            return colour;
        }
        return std::nullopt;
    });
}

void Canvas::fill_device_polygon(std::span<const POINT> corners, Rgb colour) {
    // Declared before the selections because locals are destroyed in reverse order: GDI cannot
    // delete a brush that is still selected.
    gdi::Object brush(CreateSolidBrush(to_colorref(colour)));
    Selection brush_selection(dc_.get(), brush.get());
    Selection pen_selection(dc_.get(), GetStockObject(NULL_PEN));
    // Winding mode also fills areas where an outline running in one direction overlaps itself,
    // which alternate mode would leave as holes.
    SetPolyFillMode(dc_.get(), WINDING);
    Polygon(dc_.get(), corners.data(), static_cast<int>(corners.size()));
}

void Canvas::fill_polygon(std::span<const Point> corners, Rgb colour) {
    if (corners.size() < 3) {
        throw std::invalid_argument("a polygon needs at least three corners");
    }
    fill_device_polygon(device(corners), colour);
}

void Canvas::outline_polygon(std::span<const Point> corners, Rgb colour, double line_width) {
    if (corners.size() < 2) {
        throw std::invalid_argument("an outline needs at least two corners");
    }
    const LOGBRUSH brush{BS_SOLID, to_colorref(colour), 0};
    // A geometric pen is needed for mitred corners. The line is centred on the edge, so half its
    // width falls outside the polygon, and the width is at least one sample: 0.2 at a scale of 2
    // would otherwise round to 0.
    gdi::Object pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_JOIN_MITER | PS_ENDCAP_FLAT,
                                 std::max(1, device(line_width)), &brush, 0, nullptr));
    if (!pen) {
        throw std::runtime_error(last_error_text("ExtCreatePen"));
    }
    Selection pen_selection(dc_.get(), pen.get());
    // The null brush leaves the interior untouched. Polygon joins the last corner to the first by
    // itself.
    Selection brush_selection(dc_.get(), GetStockObject(NULL_BRUSH));
    const std::vector<POINT> points = device(corners);
    Polygon(dc_.get(), points.data(), static_cast<int>(points.size()));
}

void Canvas::line(Point a, Point b, Rgb colour, double line_width) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // Coinciding ends give no direction, and the division below would fail.
    if (length == 0) {
        return;
    }
    // Half the width along the normal of a -> b.
    const double nx = -(b.y - a.y) / length * line_width / 2;
    // From (0, 0) to (10, 0) with a width of 2 the normal is (0, 1), so the corners are (0, 1),
    // (10, 1), (10, -1) and (0, -1).
    const double ny = (b.x - a.x) / length * line_width / 2;
    const Point quad[] = {
        {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    fill_polygon(quad, colour);
}

Point Canvas::text_size(std::string_view text, const Font& font) {
    FontSelection selection(dc_.get(), font, device(font.pixel_height));
    SIZE size{};
    GetTextExtentPoint32A(dc_.get(), text.data(), static_cast<int>(text.size()), &size);
    return {static_cast<double>(size.cx) / scale_, static_cast<double>(size.cy) / scale_};
}

// Measures the font currently selected, in device units, so callers need a live FontSelection and
// must divide by scale_ for logical units.
double Canvas::device_cap_height() const {
    // The metrics are followed by the font's names, hence the sized buffer.
    const UINT size = GetOutlineTextMetricsA(dc_.get(), 0, nullptr);
    // The first call only asks for the size and returns 0 for fonts without outline metrics, which
    // then use the estimate below.
    if (size >= sizeof(OUTLINETEXTMETRICA)) {
        std::vector<std::byte> buffer(size);
        auto* metrics = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
        if (GetOutlineTextMetricsA(dc_.get(), size, metrics) != 0 && metrics->otmsCapEmHeight > 0) {
            return metrics->otmsCapEmHeight;
        }
    }
    // Typical of sans-serif faces.
    TEXTMETRICA text_metrics{};
    GetTextMetricsA(dc_.get(), &text_metrics);
    // Height less internal leading is the em height, so an em of 40 gives capitals of 28.
    return 0.7 * (text_metrics.tmHeight - text_metrics.tmInternalLeading);
}

double Canvas::cap_height(const Font& font) {
    FontSelection selection(dc_.get(), font, device(font.pixel_height));
    return device_cap_height() / scale_;
}

Rect Canvas::text(std::string_view text, Point anchor, const Font& font, Rgb colour, Align align) {
    FontSelection selection(dc_.get(), font, device(font.pixel_height));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc_.get(), &metrics);
    // Distance from the top of the cell to the middle of the capitals. With an ascent of 40 and
    // capitals of 28 it is 26, so an anchor at device row 100 puts the cell top at 74, the
    // baseline at 114 and the capitals from 86 to 114.
    const double middle_below_top = metrics.tmAscent - device_cap_height() / 2;
    SIZE size{};
    GetTextExtentPoint32A(dc_.get(), text.data(), static_cast<int>(text.size()), &size);

    const double anchor_x = anchor.x * scale_;
    double left = anchor_x;
    if (align == Align::centre) {
        // Dividing by 2.0 keeps the half sample of an odd width until the single rounding below.
        left = anchor_x - size.cx / 2.0;
    } else if (align == Align::right) {
        left = anchor_x - size.cx;
    }
    const int device_left = static_cast<int>(std::lround(left));
    const int device_top = static_cast<int>(std::lround(anchor.y * scale_ - middle_below_top));

    // Leaves the picture visible between the glyphs instead of filling the cell with the
    // background colour.
    SetBkMode(dc_.get(), TRANSPARENT);
    SetTextColor(dc_.get(), to_colorref(colour));
    SetTextAlign(dc_.get(), TA_LEFT | TA_TOP | TA_NOUPDATECP);
    if (!TextOutA(dc_.get(), device_left, device_top, text.data(), static_cast<int>(text.size()))) {
        throw std::runtime_error(last_error_text("TextOut"));
    }
    const double s = scale_;
    // Built from the rounded device position, so the rectangle tells where the text really went,
    // not where it was asked to go.
    return {device_left / s, device_top / s, (device_left + size.cx) / s,
            (device_top + size.cy) / s};
}

// Rounds the area outwards to whole samples and clips it to the canvas. A shader can therefore be
// asked about a centre slightly outside the area: a left edge of 0.6 at a scale of 1 still visits
// 0.5. Shapes with exact edges must test the point themselves, as fill_ellipse does.
void Canvas::shade(Rect area, const Shader& shader) {
    GdiFlush();
    const int device_width = width_ * scale_;
    const int device_height = height_ * scale_;
    const int x0 = std::clamp(static_cast<int>(std::floor(area.left * scale_)), 0, device_width);
    const int x1 = std::clamp(static_cast<int>(std::ceil(area.right * scale_)), 0, device_width);
    const int y0 = std::clamp(static_cast<int>(std::floor(area.top * scale_)), 0, device_height);
    const int y1 = std::clamp(static_cast<int>(std::ceil(area.bottom * scale_)), 0, device_height);
    for (int y = y0; y < y1; ++y) {
        // The half moves from the sample's corner to its centre: at a scale of 2, rows 0 and 1 are
        // at 0.25 and 0.75.
        const double logical_y = (y + 0.5) / scale_;
        for (int x = x0; x < x1; ++x) {
            if (const std::optional<Rgb> colour = shader((x + 0.5) / scale_, logical_y)) {
                samples_[static_cast<std::size_t>(y) * device_width + x] = to_sample(*colour);
            }
        }
    }
}

// Only records the colour, once, and changes nothing already drawn. The list matters when it is
// passed on as the pinned colours of the palette reduction.
void Canvas::pin_colour(Rgb colour) {
    if (std::find(pinned_.begin(), pinned_.end(), colour) == pinned_.end()) {
        pinned_.push_back(colour);
    }
}

Image Canvas::image() const {
    GdiFlush();
    Image result(width_, height_);
    const int count = scale_ * scale_;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            int r = 0;
            int g = 0;
            int b = 0;
            for (int sy = 0; sy < scale_; ++sy) {
                for (int sx = 0; sx < scale_; ++sx) {
                    const std::uint32_t s = sample(x * scale_ + sx, y * scale_ + sy);
                    r += (s >> 16) & 0xff;
                    g += (s >> 8) & 0xff;
                    b += s & 0xff;
                }
            }
            // Adding half the count rounds to nearest: samples of 255, 255, 0 and 0 sum to 510,
            // and 512 / 4 gives 128. At a scale of 1 the addition is 0 and colours pass through
            // unchanged.
            result.set(x, y,
                       {static_cast<std::uint8_t>((r + count / 2) / count),
                        static_cast<std::uint8_t>((g + count / 2) / count),
                        static_cast<std::uint8_t>((b + count / 2) / count)});
        }
    }
    return result;
}

} // namespace bitmap_gen
