// A module's mouse-area list read into boxes on the background. Rows are
// read in order: kind 1 opens a group, 2 is an area in the open group, 3
// closes the innermost group, 0 ends the list. Each box is relative to the
// box of its group; here every box is made absolute.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "records.h"

namespace host {

class GaugeModule;

// Whether the box holds the point, worked out wide: a module's boxes may
// lie anywhere in 32 bits.
inline bool box_contains(const panel::Box& box, int x, int y) {
    return x >= box.x && y >= box.y && std::int64_t{x} - box.x < box.width &&
           std::int64_t{y} - box.y < box.height;
}

struct MouseArea {
    // The row as read and checked, once: the module may rewrite its list
    // while the host uses it.
    panel::MouseRect row;
    int row_index;
    int depth;       // 0 for the outermost group
    int group_index; // index into areas() of the enclosing group, -1 for none
    panel::Box box;  // in background pixels
    // Where the row's handler lies, as an offset from the module's load
    // address (0 for none): what a handler is to a process that cannot
    // call it, which is given the row without the pointer.
    std::uint32_t handler_offset = 0;
    bool is_group() const { return row.kind == panel::kMouseGroup; }
    bool contains(int x, int y) const { return box_contains(box, x, y); }
};

// How much larger than its background bitmap a gauge is shown.
struct MouseScale {
    double x = 1.0;
    double y = 1.0;
};

class MouseAreas {
  public:
    // Throws ModuleFault for a list that leaves the module, never closes a
    // group, has stray rows or does not end.
    MouseAreas(const GaugeModule& module, const panel::MouseRect* list);
    // Areas read before, as another process hands them over.
    explicit MouseAreas(std::vector<MouseArea> areas) : areas_(std::move(areas)) {}

    // Scales every box as the gauge is scaled: each edge moves to its scaled
    // place, rounded to the nearest pixel.
    void scale(MouseScale scale);

    // Groups and areas in row order.
    const std::vector<MouseArea>& areas() const { return areas_; }
    // The innermost group or area under a point of the background, or null.
    const MouseArea* hit(int x, int y) const;
    // The help id that applies to an entry: its own or its nearest group's.
    std::uint32_t help_id(const MouseArea& area) const;

  private:
    std::vector<MouseArea> areas_;
};

// A gauge's mouse areas where it is shown: its box on the panel (or the
// whole picture, for a gauge on its own) and its areas scaled to that box,
// in the gauge's pixels as placed.
struct PlacedMouseAreas {
    panel::Box box;
    std::optional<MouseAreas> areas; // none when the gauge registered none
};

// What lies under a point: the topmost placement whose box holds it (it
// takes the click, whether or not it has areas there), and the innermost
// group or area under the point in it.
struct AreaUnderPoint {
    const PlacedMouseAreas* placement = nullptr;
    const MouseArea* area = nullptr;
    // The area's box in the picture's pixels.
    panel::Box box() const {
        return {placement->box.x + area->box.x, placement->box.y + area->box.y, area->box.width,
                area->box.height};
    }
};
AreaUnderPoint area_under(const std::vector<PlacedMouseAreas>& placements, int x, int y);

} // namespace host
