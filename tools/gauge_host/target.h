// What a command works on: one gauge module, or a panel that runs several
// under one variable store. A command that takes either is written once
// against a Target; the file's extension picks which it is.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "bench_floor.h"
#include "describe.h"
#include "gauge_host.h"
#include "json.h"
#include "panel.h"
#include "render.h"

namespace gauge_tool {

// What a click on a target reached.
struct TargetClick {
    const host::PlacedGauge* placed = nullptr; // on a panel, the gauge under the point
    host::GaugeHost* host = nullptr;           // null when no gauge lies under the point
    panel::Point point{};                      // in the gauge's pixels as drawn
    panel::Point origin{};                     // the gauge's corner on the target's picture
    host::ClickResult result;
};

class Target {
  public:
    virtual ~Target() = default;

    // Each module's host, once, in the order the target first names it.
    virtual std::vector<host::GaugeHost*> hosts() = 0;
    virtual void update() = 0;
    virtual void kill() = 0;
    // As of the last update. Throws HostError when a gauge cannot be drawn.
    virtual host::Rendering render(const host::RenderOptions& options) = 0;
    // Hit-tests a point of the picture as the host does; a gauge without
    // mouse areas answers with no hit.
    virtual TargetClick click(int x, int y) = 0;
    // Every gauge's mouse areas where it is placed on the picture.
    virtual std::vector<host::PlacedMouseAreas> mouse_areas() = 0;

    // The reports of state and click, in the target's own shape. A click off
    // the picture is a UsageError.
    virtual Report state_report(const Settings& settings) = 0;
    virtual Report click_report(int x, int y) = 0;
    // The benchmark's floor for the picture render() draws at `scale`.
    virtual BareBlit floor(int scale) = 0;
};

// Files to load in place of modules, by the module's key (host::module_key):
// the viewer's copies, so that the modules themselves can be rebuilt.
using ModuleFiles = std::map<std::filesystem::path, std::filesystem::path>;

// Loads the module, or the panel and every module it names (a *.panel
// file), stores the settings and starts every gauge.
std::unique_ptr<Target> start_target(const std::filesystem::path& file, const Settings& settings,
                                     const ModuleFiles& load_from = {});

// The gauges of the panel that one module places, on a panel of their own of
// the same size and no background: a module run apart from the others.
std::unique_ptr<Target> start_panel_part(const std::filesystem::path& file,
                                         const std::filesystem::path& module,
                                         const Settings& settings,
                                         const ModuleFiles& load_from = {});

// Refuses, before anything is loaded, options the file's kind cannot be
// drawn with: only a module's mouse areas are outlined.
void check_render_options(const std::filesystem::path& file, const host::RenderOptions& options);

} // namespace gauge_tool
