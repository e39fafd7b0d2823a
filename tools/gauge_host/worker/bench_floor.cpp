/*
 * Builds the list of pictures that make up a gauge or a panel once, so that the timed part is only
 * the copying. The two floor functions decode, scale and place the bitmaps and add them to a
 * BareBlit, background first; draw() can then be repeated at no further decoding cost. Order
 * matters twice: the first part added fills the canvas, and later parts cover earlier ones.
 */
#include "bench_floor.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "element_kinds.h"
#include "element_tree.h"
#include "errors.h"
#include "painter.h"
#include "render.h"
#include "scaled_drawing.h"

namespace gauge_tool {

namespace {

host::Picture enlarged(host::Picture picture, int scale) {
    return scale > 1 ? picture.scaled(scale) : std::move(picture);
}

} // namespace

void BareBlit::add(host::Picture picture, int x, int y) {
    // Looked up before the move empties the picture, and kept so that draw() need not search the
    // pixels each frame.
    const bool has_black = picture.has_pure_black();
    parts_.push_back({std::move(picture), x, y, has_black});
}

// The opaque part is copied, the rest drawn as the renderer draws: by the
// host's own copies, which are faster than GDI's blits, and row by row where
// a part has no black to leave out.
void BareBlit::draw() {
    // GDI may still hold batched drawing, which must be finished before pixels are touched
    // directly.
    GdiFlush();
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& part = parts_[i];
        // One run of pixels without regard to x, y or row width, so the first part must have
        // exactly the canvas's size.
        if (i == 0)
            std::copy_n(part.picture.pixels(),
                        static_cast<std::size_t>(part.picture.width()) * part.picture.height(),
                        canvas_.pixels());
        else
            canvas_.draw_transparent(part.picture, part.x, part.y, part.has_black);
    }
}

BareBlit gauge_floor(host::GaugeHost& host, int scale) {
    host::GaugeModule& module = host.module();
    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    std::optional<host::Picture> background =
        host::bitmap_picture(module, module.root()->header.bitmap_id);
    if (!background)
        throw host::HostError("the gauge has no background bitmap");
    BareBlit floor(background->width() * scale, background->height() * scale);
    floor.add(enlarged(std::move(*background), scale), 0, 0);
    // Node 0 is the root, whose bitmap is already in as the background.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const panel::ElementHeader& element = nodes[i].checked();
        const host::ElementState* found = host.state(nodes[i].element);
        const host::ElementState state = found ? *found : host::ElementState{};
        const auto blit_step = host::element_kind(element.kind).blit;
        const auto blit = blit_step ? blit_step(element, state) : std::nullopt;
        if (!blit)
            continue;
        const panel::Point shift = blit->shift;
        if (auto picture = host::bitmap_picture(module, blit->bitmap_id))
            floor.add(enlarged(std::move(*picture), scale),
                      host::Painter::placed(element.position.x, element.offset.x, shift.x) * scale,
                      host::Painter::placed(element.position.y, element.offset.y, shift.y) * scale);
    }
    return floor;
}

BareBlit panel_floor(host::Panel& panel, int scale) {
    const host::PanelFile& file = panel.file();
    const int width = file.size.x * scale;
    const int height = file.size.y * scale;
    BareBlit floor(width, height);
    host::Picture background(width, height, file.colour);
    // Without a background picture the panel file's colour remains.
    if (const auto& picture = panel.background())
        host::draw_scaled(background, *picture, {0, 0, width, height}, false);
    floor.add(std::move(background), 0, 0);
    for (const host::PlacedGauge& gauge : panel.gauges()) {
        const panel::Box& box = gauge.box;
        host::Picture placed(box.width * scale, box.height * scale);
        host::draw_scaled(placed, host::render_gauge(*gauge.host).picture,
                          {0, 0, placed.width(), placed.height()}, true);
        floor.add(std::move(placed), box.x * scale, box.y * scale);
    }
    return floor;
}

} // namespace gauge_tool
