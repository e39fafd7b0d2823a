/*
 * Turns a module's nested list of mouse rows into a flat vector of boxes in absolute coordinates,
 * then answers which box lies under a point. Reading checks each row before using it and throws
 * ModuleFault at the first one that breaks the nesting or leaves the module. Groups are stored
 * ahead of their members, so a parent's index and absolute box are known when a member is read.
 * Scaling changes the stored boxes in place, and later hit tests use the scaled ones.
 */
#include "mouse_areas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "errors.h"
#include "gauge_module.h"

namespace host {

namespace {

// Counts the end row too: a list whose end is row 1023 is accepted, and reaching index 1024
// throws.
constexpr int kMaxRows = 1024;

// A module's boxes may hold any 32-bit values; their sums are held in range.
std::int32_t offset_by(std::int32_t value, std::int32_t offset) {
    // Adding in 64 bits avoids signed overflow: 2147483647 plus 10 is held at 2147483647.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{value} + offset, INT32_MIN, INT32_MAX));
}

} // namespace

MouseAreas::MouseAreas(const GaugeModule& module, const panel::MouseRect* list) {
    std::vector<int> open_groups;
    for (int index = 0;; ++index) {
        const std::string where = "row " + std::to_string(index) + " of the mouse-area list";
        if (index == kMaxRows)
            throw ModuleFault("the mouse-area list does not end within " +
                              std::to_string(kMaxRows) + " rows");
        // Checked for the whole row before it is read, since the list's length is known only when
        // its end row turns up.
        if (!module.contains(list + index, sizeof *list))
            throw ModuleFault(where + " lies outside the module");
        const panel::MouseRect row = list[index];
        switch (row.kind) {
        case panel::kMouseEnd:
            if (!open_groups.empty())
                throw ModuleFault(where + " ends the list while " +
                                  std::to_string(open_groups.size()) + " group(s) are still open");
            return;
        case panel::kMouseGroupEnd:
            if (open_groups.empty())
                throw ModuleFault(where + " closes a group, but none is open");
            open_groups.pop_back();
            break;
        case panel::kMouseGroup:
        case panel::kMouseArea: {
            if (row.kind == panel::kMouseArea && open_groups.empty())
                throw ModuleFault(where + " is an area outside every group");
            // A null handler is allowed. Otherwise only its first byte is checked, as the row does
            // not tell the code's length.
            if (row.handler && !module.contains(reinterpret_cast<const void*>(row.handler), 1))
                throw ModuleFault(where + " has a handler outside the module");
            const int group = open_groups.empty() ? -1 : open_groups.back();
            panel::Box box = row.box;
            if (group >= 0) {
                // The parent's box is already absolute, so one addition is enough at any depth. A
                // group at x 10 inside one at 100 lies at 110, and its area at 5 lies at 115.
                box.x = offset_by(box.x, areas_[group].box.x);
                box.y = offset_by(box.y, areas_[group].box.y);
            }
            const std::uint32_t handler_offset =
                row.handler
                    ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(row.handler) -
                                                 module.image_range().first)
                    : 0;
            areas_.push_back(
                {row, index, static_cast<int>(open_groups.size()), group, box, handler_offset});
            // Pushed after the row is stored with the old stack size as its depth, so an outermost
            // group has depth 0 and its members 1.
            if (row.kind == panel::kMouseGroup)
                open_groups.push_back(static_cast<int>(areas_.size()) - 1);
            break;
        }
        default:
            throw ModuleFault(where + " has the unknown kind " + std::to_string(row.kind));
        }
    }
}

// Works on the current boxes, so a second call multiplies with the first.
void MouseAreas::scale(MouseScale scale) {
    if (scale.x == 1.0 && scale.y == 1.0)
        return;
    // Edges are worked out as doubles and held in range, since a module's
    // boxes may hold any 32-bit values.
    auto edge = [](std::int64_t at, double factor) { return std::round(double(at) * factor); };
    auto held = [](double value) {
        return static_cast<std::int32_t>(std::clamp<double>(value, INT32_MIN, INT32_MAX));
    };
    for (MouseArea& area : areas_) {
        const panel::Box box = area.box;
        const double left = edge(box.x, scale.x);
        const double top = edge(box.y, scale.y);
        // Width is the difference of two rounded edges, which keeps touching boxes touching. At
        // 1.5, boxes 0 to 1 and 1 to 2 become 0 to 2 and 2 to 3.
        area.box = {held(left), held(top),
                    held(edge(std::int64_t{box.x} + box.width, scale.x) - left),
                    held(edge(std::int64_t{box.y} + box.height, scale.y) - top)};
    }
}

const MouseArea* MouseAreas::hit(int x, int y) const {
    const MouseArea* innermost = nullptr;
    // Deeper entries win; at equal depth the strict comparison keeps the earlier row. The result
    // points into areas_ and lives no longer than it.
    for (const MouseArea& area : areas_)
        if (area.contains(x, y) && (!innermost || area.depth > innermost->depth))
            innermost = &area;
    return innermost;
}

std::uint32_t MouseAreas::help_id(const MouseArea& area) const {
    // Climbs through the parent indexes, so the entry must belong to this object's own list.
    for (const MouseArea* entry = &area; entry;
         entry = entry->group_index >= 0 ? &areas_[entry->group_index] : nullptr)
        if (entry->row.help_id)
            return entry->row.help_id;
    return 0;
}

AreaUnderPoint area_under(const std::vector<PlacedMouseAreas>& placements, int x, int y) {
    // Later placements lie on top, so the search runs backwards and stops at the first box holding
    // the point, even if no area is hit there. The result points into `placements`.
    for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
        if (!box_contains(it->box, x, y))
            continue;
        return {&*it, it->areas ? it->areas->hit(x - it->box.x, y - it->box.y) : nullptr};
    }
    return {};
}

} // namespace host
