/*
 * Builds one frame in layers. The element tree is walked into nodes the host holds, the root's
 * bitmap is copied onto the canvas, and the remaining nodes are painted over it in order.
 * Enlargement and mouse-area outlines come last. background_of has to run before paint_elements,
 * which reads the nodes that walk left behind. render_gauge is a thin wrapper that hands
 * render_gauge_into a callback making the picture it returns.
 */
#include "render.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "element_kinds.h"
#include "element_tree.h"
#include "errors.h"
#include "gdi_handles.h"
#include "hex.h"
#include "mouse_areas.h"
#include "painter.h"
#include "render_cache.h"

namespace host {

namespace {

void draw_label(HDC dc, int x, int y, const std::string& text, COLORREF colour) {
    SetTextColor(dc, colour);
    // An opaque dark box behind the text keeps the bright label readable over any artwork.
    SetBkColor(dc, RGB(16, 16, 16));
    SetBkMode(dc, OPAQUE);
    TextOutA(dc, x, y, text.data(), static_cast<int>(text.size()));
}

// Outlines every mouse area on the (scaled) picture: groups in cyan with
// their help id at the bottom left, areas in yellow with their event id or
// handler (as an offset into the module) and help id at the top left.
void draw_mouse_areas(GaugeHost& host, Picture& picture, int scale,
                      std::vector<std::string>& notes) {
    if (!host.has_mouse_areas())
        return notes.push_back("the gauge has no mouse areas to outline");
    const MouseAreas areas = host.mouse_areas();
    const COLORREF group_colour = RGB(0, 255, 255);
    const COLORREF area_colour = RGB(255, 230, 0);
    gdi::FontHandle font(CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                                     DEFAULT_PITCH, "Liberation Sans"));
    // Declared after the font handle and so destroyed before it; GDI objects must not be deleted
    // while selected into a device context. The pen below follows the same order.
    gdi::Selection font_selected(picture.dc(), font.get());
    // Rectangle fills its inside with the current brush; the null brush leaves the gauge visible
    // there.
    gdi::Selection brush_selected(picture.dc(), GetStockObject(NULL_BRUSH));
    for (const MouseArea& area : areas.areas()) {
        if (area.box.width <= 0 || area.box.height <= 0)
            continue;
        const bool group = area.is_group();
        const COLORREF colour = group ? group_colour : area_colour;
        gdi::PenHandle pen(CreatePen(PS_SOLID, 1, colour));
        gdi::Selection pen_selected(picture.dc(), pen.get());
        // Edges are scaled, not the pen. With x 10, width 20 and scale 3, left is 30 and right 90;
        // Rectangle leaves out the right and bottom edges, so the outline ends at column 89, the
        // last one the area covers.
        const int left = area.box.x * scale;
        const int top = area.box.y * scale;
        const int right = (area.box.x + area.box.width) * scale;
        const int bottom = (area.box.y + area.box.height) * scale;
        Rectangle(picture.dc(), left, top, right, bottom);
        const panel::MouseRect& row = area.row;
        std::string label(group ? "G" : "A");
        label += std::to_string(area.row_index);
        if (!group) {
            if (row.event_id)
                label += " ev " + std::to_string(row.event_id);
            if (row.handler)
                label +=
                    " fn +" +
                    hex(host.module().relative_address(reinterpret_cast<const void*>(row.handler)));
        }
        // An area whose own row has no help id is labelled without one, whatever the lookup
        // returns for it.
        if (const std::uint32_t help = areas.help_id(area); help && (group || row.help_id))
            label += " help " + std::to_string(help);
        // Opposite corners keep a group's label off that of an area starting at the same top left.
        draw_label(picture.dc(), left + 2, group ? bottom - 14 : top + 2, label, colour);
    }
    GdiFlush();
}

} // namespace

namespace {

// Walks the element tree into the cache's nodes, as the records read now
// say, and gives the background's picture, which gives the gauge's size.
const Picture& background_of(GaugeHost& host) {
    // The reference returned points into the render cache and lasts only as long as the entry
    // stays there.
    GaugeModule& module = host.module();
    RenderCache& cache = host.render_cache();
    std::vector<TreeNode>& nodes = host.drawn_nodes();
    walk_element_tree(module, &module.root()->header, nodes);
    const std::int32_t background_id = nodes.front().checked().bitmap_id;
    const Picture* background = cache.bitmap(background_id);
    if (!background)
        throw ModuleError(module.path().string() + ": the module has no bitmap " +
                          std::to_string(background_id) + " for its background");
    return *background;
}

// The elements of the tree background_of walked, over the background
// already on `canvas`.
void paint_elements(GaugeHost& host, Picture& canvas, std::vector<std::string>& notes) {
    RenderCache& cache = host.render_cache();
    std::vector<TreeNode>& nodes = host.drawn_nodes();
    Painter painter(host.module(), cache, canvas, notes);
    // Node 0 is the root, whose bitmap is already on the canvas. Kinds without a draw function are
    // passed over, and an element the host has no state for is drawn with a default one.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const ElementState* found = host.state(nodes[i].element);
        if (const auto draw = element_kind(nodes[i].checked().kind).draw)
            draw(painter, nodes[i], found ? *found : ElementState{});
    }
}

} // namespace

Rendering render_gauge(GaugeHost& host, const RenderOptions& options) {
    std::optional<Picture> made;
    std::vector<std::string> notes =
        render_gauge_into(host, options, [&](int width, int height) -> Picture& {
            return made.emplace(width, height, Picture::Unfilled{});
        });
    // The canvas callback runs exactly once in a call that returns, at either scale, so the
    // optional holds a picture here.
    return {std::move(*made), std::move(notes)};
}

std::vector<std::string> render_gauge_into(GaugeHost& host, const RenderOptions& options,
                                           const std::function<Picture&(int, int)>& canvas) {
    // Checked before the tree is walked or a canvas requested, so a bad scale leaves both
    // untouched.
    if (options.scale < 1 || options.scale > kMaxScale)
        throw HostError("the scale must be a whole number from 1 to " + std::to_string(kMaxScale));
    const Picture& background = background_of(host);
    std::vector<std::string> notes;
    const int width = background.width();
    const int height = background.height();
    // Drawn at its own size: onto the canvas, or, enlarged, onto a kept
    // picture first.
    Picture& own = options.scale == 1 ? canvas(width, height)
                                      : host.render_cache().own_size_canvas(width, height);
    GdiFlush(); // both are the background's size: one block copy
    // Copied before any element is painted, since painting may load more bitmaps and make the
    // cache drop this one. A 200 x 100 background is 80,000 bytes; the cast comes first so that
    // the product is computed as size_t.
    std::memcpy(own.pixels(), background.pixels(), std::size_t(width) * height * 4);
    paint_elements(host, own, notes);
    Picture* picture = &own;
    if (options.scale != 1) {
        picture = &canvas(width * options.scale, height * options.scale);
        own.scale_into(*picture, options.scale);
    }
    // Done after enlarging, so lines stay one pixel wide and label text keeps its size at every
    // scale.
    if (options.mouse_areas)
        draw_mouse_areas(host, *picture, options.scale, notes);
    // GDI may still hold batched drawing, and the caller reads the pixels directly.
    GdiFlush();
    return notes;
}

} // namespace host
