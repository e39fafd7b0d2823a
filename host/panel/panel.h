// A panel: several gauges run together under one variable store, each
// placed at a position and size on the panel. A module is loaded once,
// however often the panel places it: the interface gives it one set of
// records, so every placement of a module shows the same state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gauge_host.h"
#include "panel_file.h"
#include "render.h"
#include "scaled_drawing.h"

namespace host {

struct PlacedGauge {
    GaugeHost* host;       // shared by every placement of the same module
    std::string name;      // the gauge's name, as the panel file gives it
    panel::Point own_size; // the background bitmap's size
    panel::Box box;        // on the panel
    int line;              // of the panel file
    MouseScale scale() const {
        return {double(box.width) / own_size.x, double(box.height) / own_size.y};
    }
};

// What a click on the panel reached.
struct PanelClick {
    const PlacedGauge* gauge = nullptr; // null when no gauge lies under the point
    panel::Point point{};               // in the gauge's pixels as placed
    ClickResult result;
};

// The same for every spelling of one module file: two lines that name it
// place the same module.
std::filesystem::path module_key(const std::filesystem::path& file);

// What drawing a panel keeps between frames: the panel's colour with its
// background drawn on, and the last scaling of each placement.
struct PanelCanvas {
    std::optional<Picture> backdrop;
    std::vector<ScaledDrawing> scaled;
};

class Panel {
  public:
    // Loads every module the file names and its background picture. Throws
    // PanelFileError naming the line of a module that cannot be loaded, a
    // gauge name the module does not hold, or a background that cannot be read.
    explicit Panel(PanelFile file);
    // Kills the gauges if they are still running.
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const PanelFile& file() const { return file_; }
    const std::vector<PlacedGauge>& gauges() const { return gauges_; }
    // Each module's host, once, in the order the panel first names it.
    std::vector<GaugeHost*> hosts() const;
    const std::optional<Picture>& background() const { return background_; }

    void set_variable(std::uint32_t token, double value) { (*variables_)[token] = value; }
    double variable(std::uint32_t token) const;

    // Queries, installs, initializes and updates every gauge once. Each
    // gauge's background size point then holds the size of its first placement.
    void start();
    void update();
    void kill();

    // The topmost gauge whose box holds the point, or null.
    const PlacedGauge* gauge_at(int x, int y) const;
    // Every placed gauge's mouse areas, scaled to its box, in panel order.
    std::vector<PlacedMouseAreas> mouse_areas() const;
    // Clicks the panel: the gauge under the point gets the click in its own
    // pixels as placed, with its mouse areas and size point scaled to its box.
    PanelClick click(int x, int y);

    // What render_panel keeps between frames.
    PanelCanvas& canvas() { return canvas_; }

  private:
    PanelFile file_;
    std::shared_ptr<VariableStore> variables_ = std::make_shared<VariableStore>();
    std::vector<std::unique_ptr<LoadedGauge>> modules_;
    std::vector<PlacedGauge> gauges_;
    std::optional<Picture> background_;
    std::size_t installed_ = 0; // modules whose gauge_install has run, in order
    PanelCanvas canvas_;
};

} // namespace host
