// A module's mouse-area list read into boxes on the background. Rows are
// read in order: kind 1 opens a group, 2 is an area in the open group, 3
// closes the innermost group, 0 ends the list. Each box is relative to the
// box of its group; here every box is made absolute.
#pragma once

#include <cstdint>
#include <vector>

#include "records.h"

namespace host {

class GaugeModule;

struct MouseArea {
    const panel::MouseRect* row;
    int row_index;
    int depth;       // 0 for the outermost group
    int group_index; // index into areas() of the enclosing group, -1 for none
    panel::Box box;  // in background pixels
    bool is_group() const { return row->kind == panel::kMouseGroup; }
    bool contains(int x, int y) const {
        return x >= box.x && y >= box.y && std::int64_t{x} - box.x < box.width &&
               std::int64_t{y} - box.y < box.height;
    }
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

} // namespace host
