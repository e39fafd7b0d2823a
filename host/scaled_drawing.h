// Drawing a picture at another size, as the simulator shows a gauge at the
// size a panel gives it.
#pragma once

#include "records.h"
#include "render.h"

namespace host {

// Draws `source` onto `target` stretched smoothly (bilinear, with GDI+) into
// `box`. With `black_transparent`, pure black pixels of the source are left
// out before scaling, so the edges of what is drawn blend into the target
// instead of into black.
void draw_scaled(Picture& target, const Picture& source, panel::Box box, bool black_transparent);

} // namespace host
