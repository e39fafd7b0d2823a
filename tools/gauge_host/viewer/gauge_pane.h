// The viewer's gauge pane: the gauge's latest picture, drawn at its own size
// by the worker, shown at the viewer's zoom and scrolled where it is larger
// than the pane. Only the part in view is scaled, so the cost of a frame and
// the memory it takes follow the window, not the zoom. Pointer positions
// map back through the scroll offset and the zoom to gauge pixels.
#pragma once

#include <windows.h>

#include <cmath>
#include <memory>
#include <optional>

#include "picture.h"
#include "records.h"
#include "scaled_drawing.h"
#include "scroll_view.h"

namespace gauge_tool {

class GaugePane {
  public:
    explicit GaugePane(double zoom) : zoom_(zoom) {}
    // The pane's window, which has both scroll bar styles.
    void attach(HWND window) {
        window_ = window;
        scroll_.attach(window);
    }

    // Takes the latest frame; returns whether the gauge's size changed.
    bool show(std::unique_ptr<host::Picture> picture);
    // The part of the pane, in client pixels, that the latest frame changed
    // (all of it for the first or a resized one); none when it changed
    // nothing, so that nothing is drawn again.
    std::optional<RECT> changed_part() const;
    bool has_picture() const { return picture_ != nullptr; }
    // The gauge at its own size (0 before the first frame), and as shown.
    int width() const { return picture_ ? picture_->width() : 0; }
    int height() const { return picture_ ? picture_->height() : 0; }
    int zoomed_width() const;
    int zoomed_height() const;
    double zoom() const { return zoom_; }

    // Returns whether the zoom changed. The gauge pixel under `anchor` (a
    // client point; the middle of the view without one) stays where it is
    // as far as the scrolling allows.
    bool set_zoom(double zoom, std::optional<POINT> anchor = std::nullopt);
    // The pane's window size in a room of that size: the zoomed gauge, with
    // a scroll bar across each side that does not fit.
    SIZE size_in(int room_width, int room_height) const;
    // The scroll bars and the offset follow the pane's size and the zoom;
    // call after either changed.
    void update_scroll_bars();
    // WM_HSCROLL or WM_VSCROLL of the pane (bar SB_HORZ or SB_VERT), or a
    // move by pixels; each returns whether the view moved.
    bool on_scroll(int bar, WORD code) { return scroll_.on_scroll(bar, code); }
    bool scroll_by(int dx, int dy) { return scroll_.scroll_by(dx, dy); }
    POINT offset() const { return scroll_.offset(); }

    // The gauge pixel under a client point; left of or above the gauge it
    // is negative (a drag may leave the pane).
    POINT to_gauge(int x, int y) const;
    // Gauge pixels as client pixels.
    RECT to_client(const panel::Box& box) const;
    // The colour of a gauge pixel as the latest frame has it; none off the
    // gauge.
    std::optional<COLORREF> colour_at(int x, int y) const;

    void paint(HDC dc);
    // The whole gauge as shown, at the zoom. Throws HostError for a picture
    // larger than the host makes.
    host::Picture shown();

  private:
    // Whole zooms keep every pixel sharp, as the renderer enlarges.
    bool smooth() const { return zoom_ != std::floor(zoom_); }

    HWND window_ = nullptr;
    std::unique_ptr<host::Picture> picture_;
    std::optional<panel::Box> changed_; // by the latest frame, in gauge pixels
    double zoom_;
    ScrollView scroll_;     // its content the zoomed gauge
    host::ScaledView view_; // the part in view, scaled
};

} // namespace gauge_tool
