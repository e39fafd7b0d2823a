// Drawing a panel: its colour, its background picture stretched to the
// panel's size, and every gauge as of its host's last update, each scaled
// smoothly to its box with pure black left transparent. Later gauges are
// drawn over earlier ones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel.h"
#include "render.h"

namespace host {

// The notes say what could not be drawn, or only in part. Throws HostError
// when a gauge cannot be drawn or the scale is out of range.
Rendering render_panel(Panel& panel, int scale = 1);

// A placed gauge's picture, drawn at its own size, for compose_panel.
struct PlacedPicture {
    const Picture* picture; // null: the gauge is not drawn (its box shows the backdrop)
    panel::Box box;
    int line; // of the panel file
    std::string name;
};

// The panel's backdrop with every placement drawn over it in order, then
// enlarged `scale` times; notes for placements not wholly on the panel.
Rendering compose_panel(const PanelFile& file, const std::optional<Picture>& background,
                        PanelCanvas& canvas, const std::vector<PlacedPicture>& placements,
                        int scale);

// The smallest box holding both.
panel::Box unite(const panel::Box& a, const panel::Box& b);

// Composes again, at scale 1, only the part of `composed` (compose_panel's
// picture of the same placements) inside `part`: the backdrop there, then
// every placement over it in order, each cut at the part's edges. Returns
// the part drawn again, cut to the panel.
panel::Box recompose_part(PanelCanvas& canvas, const std::vector<PlacedPicture>& placements,
                          Picture& composed, panel::Box part);

// "file.panel:LINE (NAME)", as notes name a placement.
std::string placement_label(const PanelFile& file, int line, const std::string& name);

} // namespace host
