#include "panel_render.h"

#include <algorithm>
#include <map>

#include "errors.h"
#include "scaled_drawing.h"

namespace host {

namespace {

// Says so when a placement's box is not wholly on the panel.
void note_clipping(const PanelFile& file, const PlacedPicture& placed,
                   std::vector<std::string>& notes) {
    const panel::Box& box = placed.box;
    const std::int64_t right = std::int64_t{box.x} + box.width;
    const std::int64_t bottom = std::int64_t{box.y} + box.height;
    const std::string label = placement_label(file, placed.line, placed.name);
    if (right <= 0 || bottom <= 0 || box.x >= file.size.x || box.y >= file.size.y)
        notes.push_back(label + " lies wholly outside the panel");
    else if (box.x < 0 || box.y < 0 || right > file.size.x || bottom > file.size.y)
        notes.push_back(label + " reaches past the panel's edge and is cut off");
}

void check_scale(int scale) {
    if (scale < 1 || scale > kMaxScale)
        throw HostError("the scale must be a whole number from 1 to " + std::to_string(kMaxScale));
}

// A placement over what lies below it, pure black left out; scaled to its
// box where its picture is of another size.
void draw_placed(Picture& target, const PlacedPicture& placed, ScaledDrawing& scaling) {
    const Picture& picture = *placed.picture;
    if (picture.width() == placed.box.width && picture.height() == placed.box.height)
        target.draw_transparent(picture, placed.box.x, placed.box.y);
    else
        scaling.draw(target, picture, placed.box, true);
}

bool overlap(const panel::Box& a, const panel::Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// The part of the box on a picture of that size; empty off it.
panel::Box cut_to(const panel::Box& box, int width, int height) {
    const int left = std::clamp(box.x, 0, width);
    const int top = std::clamp(box.y, 0, height);
    const int right = std::clamp(box.x + box.width, left, width);
    const int bottom = std::clamp(box.y + box.height, top, height);
    return {left, top, right - left, bottom - top};
}

} // namespace

panel::Box unite(const panel::Box& a, const panel::Box& b) {
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.width, b.x + b.width) - left,
            std::max(a.y + a.height, b.y + b.height) - top};
}

panel::Box recompose_part(PanelCanvas& canvas, const std::vector<PlacedPicture>& placements,
                          Picture& composed, panel::Box part) {
    part = cut_to(part, composed.width(), composed.height());
    if (part.width == 0 || part.height == 0)
        return part;
    // Put together apart, where each placement's drawing stops at the
    // part's edges, then copied in. The backdrop is drawn by compose_panel,
    // which ran before.
    Picture piece(part.width, part.height, Picture::Unfilled{});
    piece.draw_copy(*canvas.backdrop, -part.x, -part.y);
    canvas.scaled.resize(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        if (!placements[i].picture || !overlap(part, placements[i].box))
            continue;
        PlacedPicture moved = placements[i];
        moved.box.x -= part.x;
        moved.box.y -= part.y;
        draw_placed(piece, moved, canvas.scaled[i]);
    }
    composed.draw_copy(piece, part.x, part.y);
    return part;
}

std::string placement_label(const PanelFile& file, int line, const std::string& name) {
    return file.file.filename().string() + ":" + std::to_string(line) + " (" + name + ")";
}

Rendering compose_panel(const PanelFile& file, const std::optional<Picture>& background,
                        PanelCanvas& canvas, const std::vector<PlacedPicture>& placements,
                        int scale) {
    check_scale(scale);
    // The colour and the background are the same every frame: drawn once.
    if (!canvas.backdrop) {
        canvas.backdrop.emplace(file.size.x, file.size.y, file.colour);
        if (background)
            draw_scaled(*canvas.backdrop, *background, {0, 0, file.size.x, file.size.y}, false);
    }
    Rendering rendering{canvas.backdrop->copy(), {}};
    canvas.scaled.resize(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const PlacedPicture& placed = placements[i];
        note_clipping(file, placed, rendering.notes);
        if (!placed.picture)
            continue;
        draw_placed(rendering.picture, placed, canvas.scaled[i]);
    }
    if (scale > 1)
        rendering.picture = rendering.picture.scaled(scale);
    return rendering;
}

Rendering render_panel(Panel& panel, int scale) {
    check_scale(scale);
    const PanelFile& file = panel.file();
    // Every placement of a module shows the same state: each is drawn once.
    std::map<GaugeHost*, Picture> drawn;
    std::vector<std::string> notes;
    std::vector<PlacedPicture> placements;
    for (const PlacedGauge& gauge : panel.gauges()) {
        auto found = drawn.find(gauge.host);
        if (found == drawn.end()) {
            Rendering own = render_gauge(*gauge.host);
            for (const std::string& note : own.notes)
                notes.push_back(placement_label(file, gauge.line, gauge.name) + ": " + note);
            found = drawn.emplace(gauge.host, std::move(own.picture)).first;
        }
        placements.push_back({&found->second, gauge.box, gauge.line, gauge.name});
    }
    Rendering rendering =
        compose_panel(file, panel.background(), panel.canvas(), placements, scale);
    // The gauges' own notes come first, as they are drawn.
    notes.insert(notes.end(), rendering.notes.begin(), rendering.notes.end());
    rendering.notes = std::move(notes);
    return rendering;
}

} // namespace host
