#include "gauge_pane.h"

#include <algorithm>
#include <cmath>

#include "zoom.h"

namespace gauge_tool {

namespace {

// What a line of the scroll bars' arrows moves.
constexpr int kScrollLine = 32;

// Floor division, for points left of or above the gauge.
int floor_div(std::int64_t value, std::int64_t by) {
    return static_cast<int>(value >= 0 ? value / by : -((-value + by - 1) / by));
}

} // namespace

bool GaugePane::show(std::unique_ptr<host::Picture> picture) {
    const bool resized = !picture_ || picture_->width() != picture->width() ||
                         picture_->height() != picture->height();
    picture_ = std::move(picture);
    return resized;
}

int GaugePane::zoomed_width() const {
    return picture_ ? zoomed(picture_->width(), zoom_) : 0;
}

int GaugePane::zoomed_height() const {
    return picture_ ? zoomed(picture_->height(), zoom_) : 0;
}

bool GaugePane::set_zoom(double zoom, std::optional<POINT> anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == zoom_)
        return false;
    const SIZE view = view_size();
    const POINT at = anchor.value_or(POINT{view.cx / 2, view.cy / 2});
    const double ratio = zoom / zoom_;
    zoom_ = zoom;
    // Kept in range by update_scroll_bars once the pane has its new size.
    offset_ = {static_cast<LONG>(std::lround((offset_.x + at.x) * ratio - at.x)),
               static_cast<LONG>(std::lround((offset_.y + at.y) * ratio - at.y))};
    return true;
}

SIZE GaugePane::view_in(int width, int height) const {
    const int bar_width = GetSystemMetrics(SM_CXVSCROLL);
    const int bar_height = GetSystemMetrics(SM_CYHSCROLL);
    // A bar across one side takes room from the other: settled in two rounds.
    bool across = zoomed_width() > width;
    bool down = zoomed_height() > height - (across ? bar_height : 0);
    across = zoomed_width() > width - (down ? bar_width : 0);
    down = zoomed_height() > height - (across ? bar_height : 0);
    return {width - (down ? bar_width : 0), height - (across ? bar_height : 0)};
}

SIZE GaugePane::size_in(int room_width, int room_height) const {
    const SIZE view = view_in(room_width, room_height);
    return {std::min<LONG>(room_width, zoomed_width() + (room_width - view.cx)),
            std::min<LONG>(room_height, zoomed_height() + (room_height - view.cy))};
}

// Worked out from the window's size: its client area shrinks only once a
// bar is shown.
SIZE GaugePane::view_size() const {
    RECT window{};
    if (window_)
        GetWindowRect(window_, &window);
    return view_in(window.right - window.left, window.bottom - window.top);
}

void GaugePane::update_scroll_bars() {
    // Setting a bar shows or hides it, which resizes the client area and
    // comes back here through WM_SIZE.
    if (updating_bars_ || !window_)
        return;
    updating_bars_ = true;
    {
        const SIZE view = view_size();
        offset_.x = std::clamp<LONG>(offset_.x, 0, std::max(0L, zoomed_width() - view.cx));
        offset_.y = std::clamp<LONG>(offset_.y, 0, std::max(0L, zoomed_height() - view.cy));
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS};
        info.nMax = std::max(0, zoomed_width() - 1);
        info.nPage = static_cast<UINT>(view.cx);
        info.nPos = offset_.x;
        SetScrollInfo(window_, SB_HORZ, &info, TRUE);
        info.nMax = std::max(0, zoomed_height() - 1);
        info.nPage = static_cast<UINT>(view.cy);
        info.nPos = offset_.y;
        SetScrollInfo(window_, SB_VERT, &info, TRUE);
    }
    updating_bars_ = false;
    InvalidateRect(window_, nullptr, FALSE);
}

bool GaugePane::scroll_to(int x, int y) {
    const SIZE view = view_size();
    const POINT to{std::clamp<LONG>(x, 0, std::max(0L, zoomed_width() - view.cx)),
                   std::clamp<LONG>(y, 0, std::max(0L, zoomed_height() - view.cy))};
    if (to.x == offset_.x && to.y == offset_.y)
        return false;
    offset_ = to;
    SetScrollPos(window_, SB_HORZ, offset_.x, TRUE);
    SetScrollPos(window_, SB_VERT, offset_.y, TRUE);
    InvalidateRect(window_, nullptr, FALSE);
    return true;
}

bool GaugePane::scroll_by(int dx, int dy) {
    return scroll_to(offset_.x + dx, offset_.y + dy);
}

bool GaugePane::on_scroll(int bar, WORD code) {
    SCROLLINFO info{sizeof info, SIF_ALL};
    GetScrollInfo(window_, bar, &info);
    int position = info.nPos;
    const int page = static_cast<int>(info.nPage);
    switch (code) {
    case SB_LINEUP:
        position -= kScrollLine;
        break;
    case SB_LINEDOWN:
        position += kScrollLine;
        break;
    case SB_PAGEUP:
        position -= page;
        break;
    case SB_PAGEDOWN:
        position += page;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        position = info.nTrackPos;
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = info.nMax;
        break;
    default:
        return false;
    }
    return bar == SB_HORZ ? scroll_to(position, offset_.y) : scroll_to(offset_.x, position);
}

POINT GaugePane::to_gauge(int x, int y) const {
    if (!picture_)
        return {0, 0};
    // The pixel whose scaled area holds the point's centre, as the taps read.
    const auto axis = [](int at, int side, int shown) {
        return floor_div((2 * std::int64_t{at} + 1) * side, 2 * std::int64_t{shown});
    };
    return {axis(x + offset_.x, picture_->width(), zoomed_width()),
            axis(y + offset_.y, picture_->height(), zoomed_height())};
}

RECT GaugePane::to_client(const panel::Box& box) const {
    if (!picture_)
        return {};
    const auto axis = [](int at, int side, int shown) {
        return static_cast<LONG>(std::int64_t{at} * shown / side);
    };
    const int w = picture_->width();
    const int h = picture_->height();
    const int zw = zoomed_width();
    const int zh = zoomed_height();
    return {axis(box.x, w, zw) - offset_.x, axis(box.y, h, zh) - offset_.y,
            axis(box.x + box.width, w, zw) - offset_.x,
            axis(box.y + box.height, h, zh) - offset_.y};
}

void GaugePane::paint(HDC dc) {
    const SIZE view = view_size();
    const int shown_width = std::min<int>(view.cx, zoomed_width() - offset_.x);
    const int shown_height = std::min<int>(view.cy, zoomed_height() - offset_.y);
    // Room beyond the gauge, where the window is larger than it.
    RECT right{std::max(0, shown_width), 0, view.cx, view.cy};
    RECT below{0, std::max(0, shown_height), std::max(0, shown_width), view.cy};
    FillRect(dc, &right, GetSysColorBrush(COLOR_BTNFACE));
    FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    if (!picture_ || shown_width <= 0 || shown_height <= 0)
        return;
    if (zoom_ == 1.0) {
        BitBlt(dc, 0, 0, shown_width, shown_height, picture_->dc(), offset_.x, offset_.y, SRCCOPY);
        return;
    }
    const SIZE source{picture_->width(), picture_->height()};
    if (taps_zoom_ != zoom_ || taps_source_.cx != source.cx || taps_source_.cy != source.cy) {
        // Whole zooms keep every pixel sharp, as the renderer enlarges.
        const bool whole = zoom_ == std::floor(zoom_);
        columns_ = whole ? host::ScaleTaps::nearest(source.cx, zoomed_width())
                         : host::ScaleTaps(source.cx, zoomed_width());
        rows_ = whole ? host::ScaleTaps::nearest(source.cy, zoomed_height())
                      : host::ScaleTaps(source.cy, zoomed_height());
        taps_zoom_ = zoom_;
        taps_source_ = source;
    }
    if (!view_ || view_->width() != shown_width || view_->height() != shown_height)
        view_.emplace(shown_width, shown_height, host::Picture::Unfilled{});
    host::draw_scaled_part(*view_, *picture_, columns_, rows_, offset_.x, offset_.y);
    BitBlt(dc, 0, 0, shown_width, shown_height, view_->dc(), 0, 0, SRCCOPY);
}

} // namespace gauge_tool
