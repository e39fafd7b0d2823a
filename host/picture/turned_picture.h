// A picture turned about a point onto a canvas, as needles are drawn: each
// canvas pixel takes the source pixel its centre turns back onto (nearest
// neighbour), pure black left out.
#pragma once

#include "picture.h"
#include "records.h"

namespace host {

// Source pixels from left, top up to right, bottom (not included).
struct PixelBox {
    int left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
};

// The least box holding every pixel that is not pure black: nothing outside
// it is ever drawn.
PixelBox opaque_box(const Picture& picture);

// The centre of the source's pivot pixel lies on (centre_x, centre_y) of the
// canvas, and the source is turned by the angle whose cosine and sine are
// c and s, clockwise (y grows downward). The canvas pixel (x, y) comes from
// the source point
//   u = pivot.x + 0.5 + c * dx + s * dy,  v = pivot.y + 0.5 - s * dx + c * dy
// with dx = x + 0.5 - centre_x and dy = y + 0.5 - centre_y in SSE2 doubles,
// as the modules compute, and takes the pixel that point lies in.
struct Turn {
    panel::Point pivot;
    double centre_x, centre_y, c, s;
};

// Draws the source's pixels within `opaque` turned onto the canvas, black
// left out; c and s must be finite.
void draw_turned(Picture& canvas, const Picture& source, const PixelBox& opaque, const Turn& turn);

} // namespace host
