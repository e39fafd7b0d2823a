// The benchmark's floor: the least any renderer must do for a picture, a
// bare blit of its bitmaps already decoded and scaled, against which a
// frame's cost is told.
#pragma once

#include <vector>

#include "gauge_host.h"
#include "panel.h"
#include "picture.h"

namespace gauge_tool {

// A picture's parts, blitted onto a canvas kept between frames; the first
// part is opaque, the rest leave pure black out.
class BareBlit {
  public:
    BareBlit(int width, int height) : canvas_(width, height) {}
    void add(host::Picture picture, int x, int y);
    void draw();

  private:
    struct Part {
        host::Picture picture;
        int x;
        int y;
        bool has_black;
    };
    host::Picture canvas_;
    std::vector<Part> parts_;
};

// The gauge's bitmaps as its last update placed them: the background, then
// every element's bitmap unturned at its corner. Text is no bitmap and is
// left out. Throws HostError when the gauge has no background bitmap.
BareBlit gauge_floor(host::GaugeHost& host, int scale);
// A panel's background and each gauge's picture, already at the size of its box.
BareBlit panel_floor(host::Panel& panel, int scale);

} // namespace gauge_tool
