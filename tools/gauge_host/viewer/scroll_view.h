// A window showing content larger than itself: a scroll bar across each
// side the content does not fit, and the offset of the part in view.
#pragma once

#include <windows.h>

namespace gauge_tool {

class ScrollView {
  public:
    // The window, which has both scroll bar styles.
    void attach(HWND window) { window_ = window; }
    // The content's size; call update_bars() after.
    void set_content(int width, int height) { content_ = {width, height}; }
    SIZE content() const { return content_; }

    // The window's size in a room of that size: the content, with a bar
    // across each side that does not fit.
    SIZE size_in(int room_width, int room_height) const;
    // The view inside the bars of the window as it is sized.
    SIZE view() const;
    // The bars and the offset follow the window's size and the content's.
    void update_bars();

    POINT offset() const { return offset_; }
    // Puts the offset anywhere; update_bars() brings it back in range.
    void place(POINT offset) { offset_ = offset; }
    // WM_HSCROLL or WM_VSCROLL (bar SB_HORZ or SB_VERT), or a move by
    // pixels; each returns whether the view moved.
    bool on_scroll(int bar, WORD code);
    bool scroll_by(int dx, int dy);

  private:
    SIZE view_in(int width, int height) const;
    bool scroll_to(int x, int y);

    HWND window_ = nullptr;
    SIZE content_{0, 0};
    POINT offset_{0, 0};
    bool updating_ = false;
};

} // namespace gauge_tool
