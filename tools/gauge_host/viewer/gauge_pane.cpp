/*
 * Converts between gauge pixels, zoomed pixels and client pixels, and paints the part of the gauge
 * in view. show takes a frame and notes what it changed, which changed_part turns into the area to
 * draw again. show and set_zoom both give the scroll view the zoomed size, and its offset then
 * shifts the conversions and the painting. After a change of size or zoom the caller must run
 * update_scroll_bars.
 */
#include "gauge_pane.h"

#include <algorithm>
#include <cmath>

#include "zoom.h"

namespace gauge_tool {

namespace {

// Floor division, for points left of or above the gauge.
int floor_div(std::int64_t value, std::int64_t by) {
    // Plain division rounds towards zero and would put a point just left of the gauge on pixel 0.
    // With by = 100, -1 gives -(100 / 100) = -1 and -101 gives -(200 / 100) = -2. The divisor must
    // be positive.
    return static_cast<int>(value >= 0 ? value / by : -((-value + by - 1) / by));
}

} // namespace

bool GaugePane::show(std::unique_ptr<host::Picture> picture) {
    const bool resized = !picture_ || picture_->width() != picture->width() ||
                         picture_->height() != picture->height();
    // Compared before the move below, while the frame before is still held; one of another size
    // counts as changed all over.
    changed_ = resized ? panel::Box{0, 0, picture->width(), picture->height()}
                       : picture->changed_since(*picture_);
    picture_ = std::move(picture);
    scroll_.set_content(zoomed_width(), zoomed_height());
    return resized;
}

std::optional<RECT> GaugePane::changed_part() const {
    if (!changed_)
        return std::nullopt;
    // A smoothed zoom reads a gauge pixel into its neighbours' scaled pixels too.
    constexpr int kTapReach = 2;
    RECT part = to_client({changed_->x - kTapReach, changed_->y - kTapReach,
                           changed_->width + 2 * kTapReach, changed_->height + 2 * kTapReach});
    // to_client drops fractions at each edge, so a pixel more on every side covers what the
    // rounding cut off.
    InflateRect(&part, 1, 1);
    return part;
}

int GaugePane::zoomed_width() const {
    return picture_ ? zoomed(picture_->width(), zoom_) : 0;
}

int GaugePane::zoomed_height() const {
    return picture_ ? zoomed(picture_->height(), zoom_) : 0;
}

bool GaugePane::set_zoom(double zoom, std::optional<POINT> anchor) {
    // Clamped before the comparison, so zooming further at a limit counts as no change.
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == zoom_)
        return false;
    const SIZE view = scroll_.view();
    const POINT at = anchor.value_or(POINT{view.cx / 2, view.cy / 2});
    // Taken before zoom_ is replaced. From zoom 1 to 2 with offset 100 and anchor 50, the new
    // offset is (100 + 50) * 2 - 50 = 250, and gauge pixel 150 is still at client 50.
    const double ratio = zoom / zoom_;
    zoom_ = zoom;
    scroll_.set_content(zoomed_width(), zoomed_height());
    // Kept in range by update_scroll_bars once the pane has its new size.
    const POINT offset = scroll_.offset();
    scroll_.place({static_cast<LONG>(std::lround((offset.x + at.x) * ratio - at.x)),
                   static_cast<LONG>(std::lround((offset.y + at.y) * ratio - at.y))});
    return true;
}

SIZE GaugePane::size_in(int room_width, int room_height) const {
    return scroll_.size_in(room_width, room_height);
}

void GaugePane::update_scroll_bars() {
    scroll_.update_bars();
}

POINT GaugePane::to_gauge(int x, int y) const {
    if (!picture_)
        return {0, 0};
    // The pixel whose scaled area holds the point's centre, as the taps read.
    const auto axis = [](int at, int side, int shown) {
        // Twice the point plus one is its centre in half pixels. For side 100 shown as 200, point
        // 3 gives 700 / 400 = 1. The 64-bit product keeps large zooms from overflowing.
        return floor_div((2 * std::int64_t{at} + 1) * side, 2 * std::int64_t{shown});
    };
    const POINT offset = scroll_.offset();
    return {axis(x + offset.x, picture_->width(), zoomed_width()),
            axis(y + offset.y, picture_->height(), zoomed_height())};
}

RECT GaugePane::to_client(const panel::Box& box) const {
    if (!picture_)
        return {};
    const auto axis = [](int at, int side, int shown) {
        // Both edges are scaled, not the width, so neighbouring boxes meet: for side 100 shown as
        // 150, pixel 3 runs from 4 to 6 and pixel 4 starts at 6.
        return static_cast<LONG>(std::int64_t{at} * shown / side);
    };
    const int w = picture_->width();
    const int h = picture_->height();
    const int zw = zoomed_width();
    const int zh = zoomed_height();
    const POINT offset = scroll_.offset();
    return {axis(box.x, w, zw) - offset.x, axis(box.y, h, zh) - offset.y,
            axis(box.x + box.width, w, zw) - offset.x, axis(box.y + box.height, h, zh) - offset.y};
}

std::optional<COLORREF> GaugePane::colour_at(int x, int y) const {
    if (!picture_ || x < 0 || y < 0 || x >= picture_->width() || y >= picture_->height())
        return std::nullopt;
    // GDI may hold drawing calls back in a batch; they must finish before the pixel is read.
    GdiFlush();
    return picture_->at(x, y);
}

void GaugePane::paint(HDC dc) {
    const SIZE view = scroll_.view();
    const POINT offset = scroll_.offset();
    const int shown_width = std::min<int>(view.cx, zoomed_width() - offset.x);
    const int shown_height = std::min<int>(view.cy, zoomed_height() - offset.y);
    // Room beyond the gauge, where the window is larger than it.
    RECT right{std::max(0, shown_width), 0, view.cx, view.cy};
    // Ends where the right strip begins, so the two do not overlap.
    RECT below{0, std::max(0, shown_height), std::max(0, shown_width), view.cy};
    FillRect(dc, &right, GetSysColorBrush(COLOR_BTNFACE));
    FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    if (!picture_ || shown_width <= 0 || shown_height <= 0)
        return;
    if (zoom_ == 1.0) {
        BitBlt(dc, 0, 0, shown_width, shown_height, picture_->dc(), offset.x, offset.y, SRCCOPY);
        return;
    }
    const host::Picture& scaled =
        view_.draw(*picture_, zoomed_width(), zoomed_height(), smooth(),
                   {offset.x, offset.y, offset.x + shown_width, offset.y + shown_height});
    // The scaled picture starts at the corner of the view, so it is copied from 0, 0 and not from
    // the scroll offset as at zoom 1.
    BitBlt(dc, 0, 0, shown_width, shown_height, scaled.dc(), 0, 0, SRCCOPY);
}

// Needs a picture, so call it only once has_picture is true. The scroll offset plays no part.
host::Picture GaugePane::shown() {
    if (zoom_ == 1.0)
        return picture_->copy();
    host::Picture whole(zoomed_width(), zoomed_height(), host::Picture::Unfilled{});
    host::draw_scaled_part(
        whole, *picture_, host::ScaleTaps::of(picture_->width(), zoomed_width(), smooth()),
        host::ScaleTaps::of(picture_->height(), zoomed_height(), smooth()), 0, 0);
    return whole;
}

} // namespace gauge_tool
