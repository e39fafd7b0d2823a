/*
 * Keeps the scroll offset of a window whose content may be larger than itself, and sets its two
 * scroll bars to match. The visible area is worked out from the outer size and the bars that size
 * calls for; offsets are clamped against it, so the view never starts before the content or runs
 * past its end while there is more to show. Scroll bar messages become a target position and go
 * through the same clamping as direct scrolling.
 */
#include "scroll_view.h"

#include <algorithm>

namespace gauge_tool {

namespace {

// What a line of the scroll bars' arrows moves.
constexpr int kScrollLine = 32;

} // namespace

SIZE ScrollView::view_in(int width, int height) const {
    const int bar_width = GetSystemMetrics(SM_CXVSCROLL);
    const int bar_height = GetSystemMetrics(SM_CYHSCROLL);
    // A bar across one side takes room from the other: settled in two rounds.
    bool across = content_.cx > width;
    // With bars 17 wide, content of 300 by 290 in 300 by 280 first needs only the bar down the
    // side; that leaves 283 across, so the second round adds the other bar and the view is 283 by
    // 263.
    bool down = content_.cy > height - (across ? bar_height : 0);
    across = content_.cx > width - (down ? bar_width : 0);
    down = content_.cy > height - (across ? bar_height : 0);
    return {width - (down ? bar_width : 0), height - (across ? bar_height : 0)};
}

// Room less view is what the bars take, so the result is the content plus its bars, at most the
// room: content of 200 by 900 in 500 by 400 gives 217 by 400.
SIZE ScrollView::size_in(int room_width, int room_height) const {
    const SIZE view = view_in(room_width, room_height);
    return {std::min<LONG>(room_width, content_.cx + (room_width - view.cx)),
            std::min<LONG>(room_height, content_.cy + (room_height - view.cy))};
}

// Worked out from the window's size: its client area shrinks only once a
// bar is shown.
SIZE ScrollView::view() const {
    RECT window{};
    if (window_)
        GetWindowRect(window_, &window);
    return view_in(window.right - window.left, window.bottom - window.top);
}

void ScrollView::update_bars() {
    // Setting a bar shows or hides it, which resizes the client area and
    // comes back here through WM_SIZE.
    if (updating_ || !window_)
        return;
    updating_ = true;
    const SIZE seen = view();
    // Content that shrank or a window that grew can leave the old offset too far along, so it is
    // pulled back; max keeps the upper bound from falling below 0 when everything fits.
    offset_.x = std::clamp<LONG>(offset_.x, 0, std::max(0L, content_.cx - seen.cx));
    offset_.y = std::clamp<LONG>(offset_.y, 0, std::max(0L, content_.cy - seen.cy));
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS};
    // The range includes its last value: 1000 pixels are 0 to 999, and with a page of 400 the bar
    // stops at 600, the same limit as the clamp above.
    info.nMax = std::max(0L, content_.cx - 1);
    info.nPage = static_cast<UINT>(seen.cx);
    info.nPos = offset_.x;
    SetScrollInfo(window_, SB_HORZ, &info, TRUE);
    info.nMax = std::max(0L, content_.cy - 1);
    info.nPage = static_cast<UINT>(seen.cy);
    info.nPos = offset_.y;
    SetScrollInfo(window_, SB_VERT, &info, TRUE);
    updating_ = false;
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool ScrollView::scroll_to(int x, int y) {
    const SIZE seen = view();
    const POINT to{std::clamp<LONG>(x, 0, std::max(0L, content_.cx - seen.cx)),
                   std::clamp<LONG>(y, 0, std::max(0L, content_.cy - seen.cy))};
    if (to.x == offset_.x && to.y == offset_.y)
        return false;
    offset_ = to;
    SetScrollPos(window_, SB_HORZ, offset_.x, TRUE);
    SetScrollPos(window_, SB_VERT, offset_.y, TRUE);
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return true;
}

bool ScrollView::scroll_by(int dx, int dy) {
    return scroll_to(offset_.x + dx, offset_.y + dy);
}

bool ScrollView::on_scroll(int bar, WORD code) {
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
        // The position comes from the bar, as the scroll message itself carries only 16 bits of
        // it.
        position = info.nTrackPos;
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        // This lies past the last valid offset; scroll_to clamps it, as it does the line and page
        // steps.
        position = info.nMax;
        break;
    default:
        return false;
    }
    return bar == SB_HORZ ? scroll_to(position, offset_.y) : scroll_to(offset_.x, position);
}

} // namespace gauge_tool
