// What the far side runs: one gauge module on its own, or gauges of a panel
// (all of it, or the gauges some of its modules place) under one variable
// store. Requests are answered once against a Target; the file's extension
// picks which it is.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "bench_floor.h"
#include "gauge_host.h"
#include "panel.h"
#include "protocol/messages.h"
#include "protocol/values.h"
#include "render.h"

namespace gauge_tool {

// What a click on a target reached.
struct TargetClick {
    host::GaugeHost* host = nullptr; // null when no gauge lies under the point
    panel::Point point{};            // in the gauge's pixels as drawn
    panel::Point origin{};           // the gauge's corner on the target's picture
    host::ClickResult result;
};

class Target {
  public:
    virtual ~Target() = default;

    // Each module's host, once, in the order the target first names it: the
    // gauges of the start answer.
    virtual const std::vector<host::GaugeHost*>& hosts() = 0;
    // The size of gauge `index`'s background bitmap (0 x 0 when it has none).
    virtual panel::Point own_size(std::size_t index) = 0;
    // A panel's lines, each with the gauge it places and its box; none for
    // a module on its own.
    virtual std::vector<protocol::Place> places() = 0;
    virtual void update() = 0;
    virtual void kill() = 0;
    // The whole target as of the last update, as the benchmark measures it.
    // Throws HostError when a gauge cannot be drawn.
    virtual host::Rendering render(const host::RenderOptions& options) = 0;
    // Hit-tests a point of the picture (a panel's pixels for a panel) as the
    // host does and calls what it hits; a gauge without mouse areas answers
    // with no hit.
    virtual TargetClick click(int x, int y) = 0;
    // Every gauge's mouse areas where it is placed on the picture.
    virtual std::vector<host::PlacedMouseAreas> mouse_areas() = 0;
    // The benchmark's floor for the picture render() draws at `scale`.
    virtual BareBlit floor(int scale) = 0;
};

// Files to load in place of modules, by the module's key (host::module_key):
// the viewer's copies, so that the modules themselves can be rebuilt.
using ModuleFiles = std::map<std::filesystem::path, std::filesystem::path>;

// Loads the module, or the panel (a *.panel file) and the modules it
// names, stores the settings and starts every gauge. Of a panel, with
// `modules`, only the gauges those modules place, without the panel's
// background: a part of the panel, which the tool puts together with the
// others.
std::unique_ptr<Target> start_target(const std::filesystem::path& file,
                                     const std::vector<std::filesystem::path>& modules,
                                     const Settings& settings, const ModuleFiles& load_from = {});

} // namespace gauge_tool
