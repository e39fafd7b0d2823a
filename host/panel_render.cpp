/*
 * Builds one frame of a panel: a cached backdrop is copied, each distinct gauge host is rendered,
 * and its picture is laid into every box that uses it, in gauge order, before the whole is
 * enlarged. The backdrop and the per-gauge scalers live in the Panel and last between calls, while
 * the rendered gauge pictures last for one call. Anything short of an exception is gathered as
 * notes in the returned Rendering.
 */
#include "panel_render.h"

#include <map>

#include "errors.h"
#include "scaled_drawing.h"

namespace host {

namespace {

std::string gauge_label(const PanelFile& file, const PlacedGauge& gauge) {
    return file.file.filename().string() + ":" + std::to_string(gauge.line) + " (" + gauge.name +
           ")";
}

// Says so when a gauge's box is not wholly on the panel.
void note_clipping(const PanelFile& file, const PlacedGauge& gauge,
                   std::vector<std::string>& notes) {
    const panel::Box& box = gauge.box;
    // Summed in 64 bits so that a box near the limit of its type cannot wrap round and seem to be
    // on the panel.
    const std::int64_t right = std::int64_t{box.x} + box.width;
    const std::int64_t bottom = std::int64_t{box.y} + box.height;
    // Right and bottom are exclusive: a box at x = -20 with width 20 has right = 0 and is wholly
    // outside, while width 30 gives right = 10 and is only cut off.
    if (right <= 0 || bottom <= 0 || box.x >= file.size.x || box.y >= file.size.y)
        notes.push_back(gauge_label(file, gauge) + " lies wholly outside the panel");
    else if (box.x < 0 || box.y < 0 || right > file.size.x || bottom > file.size.y)
        notes.push_back(gauge_label(file, gauge) + " reaches past the panel's edge and is cut off");
}

} // namespace

Rendering render_panel(Panel& panel, int scale) {
    if (scale < 1 || scale > kMaxScale)
        throw HostError("the scale must be a whole number from 1 to " + std::to_string(kMaxScale));
    const PanelFile& file = panel.file();
    // The colour and the background are the same every frame: drawn once.
    std::optional<Picture>& backdrop = panel.backdrop();
    if (!backdrop) {
        backdrop.emplace(file.size.x, file.size.y, file.colour);
        if (const auto& background = panel.background())
            draw_scaled(*backdrop, *background, {0, 0, file.size.x, file.size.y}, false);
    }
    // Gauges are painted on a copy, or they would stay in the cached backdrop for later frames.
    Rendering rendering{backdrop->copy(), {}};
    std::vector<ScaledDrawing>& scaled = panel.scaled_drawings();
    // Slot i belongs to gauge i, and resizing to the same count keeps the entries from the last
    // frame.
    scaled.resize(panel.gauges().size());
    // Every placement of a module shows the same state: each is drawn once.
    std::map<GaugeHost*, Picture> drawn;
    for (std::size_t i = 0; i < panel.gauges().size(); ++i) {
        const PlacedGauge& gauge = panel.gauges()[i];
        auto found = drawn.find(gauge.host);
        if (found == drawn.end()) {
            Rendering own = render_gauge(*gauge.host);
            // These notes carry the label of the first gauge with this host, since later
            // placements find the picture already drawn.
            for (const std::string& note : own.notes)
                rendering.notes.push_back(gauge_label(file, gauge) + ": " + note);
            found = drawn.emplace(gauge.host, std::move(own.picture)).first;
        }
        const Picture& picture = found->second;
        note_clipping(file, gauge, rendering.notes);
        if (picture.width() == gauge.box.width && picture.height() == gauge.box.height)
            rendering.picture.draw_transparent(picture, gauge.box.x, gauge.box.y);
        else
            scaled[i].draw(rendering.picture, picture, gauge.box, true);
    }
    // Enlarging comes last because the gauge boxes are in unscaled panel pixels.
    if (scale > 1)
        rendering.picture = rendering.picture.scaled(scale);
    return rendering;
}

} // namespace host
