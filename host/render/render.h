// Drawing a gauge as the host shows it, with GDI, into a 32-bpp picture of
// the background's size. The picture reflects the host's last update().
// The background is drawn first, then every element of the tree in order,
// each as its kind draws it (kinds/); pure black is transparent in every
// element drawn over the background.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fonts.h"
#include "gauge_host.h"
#include "icon.h"
#include "needle.h"
#include "picture.h"
#include "slider.h"

namespace host {

// The largest whole-number enlargement render_gauge makes.
constexpr int kMaxScale = 16;

struct RenderOptions {
    int scale = 1;            // whole-number enlargement, nearest neighbour
    bool mouse_areas = false; // outline every mouse area with its ids
};

struct Rendering {
    Picture picture;
    std::vector<std::string> notes; // what could not be drawn, and why
};

// Draws the gauge as of the host's last update(). Throws HostError when the
// module has no background bitmap or the scale is out of range.
Rendering render_gauge(GaugeHost& host, const RenderOptions& options = {});

// The same onto a picture of the size drawn that `canvas` gives (one in
// memory another process reads, say), so that the pixels are drawn where they
// are wanted and never copied; returns the notes.
std::vector<std::string> render_gauge_into(GaugeHost& host, const RenderOptions& options,
                                           const std::function<Picture&(int, int)>& canvas);

} // namespace host
