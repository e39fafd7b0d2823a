// A module or a panel, run for a command: a module on its own is one gauge
// source; a panel is put together from sources (ComposedPanel). Where the
// module code runs follows the isolation asked for: a worker process for
// each module (the tool then never runs module code nor reads module
// memory, and a worker's death is a finding about the module), one for the
// whole panel, or the tool's own process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "gauge_source.h"
#include "protocol/messages.h"
#include "render.h"

namespace gauge_tool {

class ComposedPanel;
using host::Report;

class GaugeSession {
  public:
    // `subject` is the file as the tool's lines name it.
    GaugeSession(std::string subject, Isolation isolation);
    ~GaugeSession();
    GaugeSession(const GaugeSession&) = delete;
    GaugeSession& operator=(const GaugeSession&) = delete;

    // Loads and starts the module or the panel. `load_from` names files to
    // load in place of modules (the viewer's copies). Warns of settings no
    // gauge reads, unless `quiet`.
    protocol::StartAnswer
    start(const std::filesystem::path& file, const Settings& settings,
          const std::vector<std::pair<std::string, std::string>>& load_from = {},
          bool quiet = false);
    // A module's whole description (loads, starts, describes and kills it).
    Report info(const std::filesystem::path& file, const Settings& settings);
    Report state_report(const Settings& settings);
    // What a click at a point of the picture hit and sent. A point off the
    // picture is a UsageError. With `press`, an area that follows the
    // pointer stays pressed for drag().
    Report click_report(int x, int y, bool press = false);

    struct Frame {
        // The whole picture: the module's, or the panel put together; valid
        // until the session's next request, and never copied unless its
        // user keeps it. Null when the frame drew nothing.
        const host::Picture* picture = nullptr;
        // What changed of it since the frame before; none when nothing did.
        std::optional<panel::Box> changed;
        // Each gauge's own picture and what changed in it since the frame
        // before: the module's, or each line's of a panel, in order.
        std::vector<GaugeFrame> gauges;
        std::vector<std::string> notes;
        // How long the frame's work took where the gauges run (a panel's
        // putting together included), which the request's round trip holds.
        double work_seconds = 0;
    };
    // Sets the values, steps every gauge when `step`, and draws when asked.
    const Frame& frame(const Settings& sets, bool step, std::optional<host::RenderOptions> render);
    // The mouse, as the viewer moves it.
    protocol::PressAnswer press(int x, int y);
    protocol::DragAnswer drag(int x, int y);
    void release();
    std::vector<host::PlacedMouseAreas> mouse_areas();
    std::vector<host::WatchedVariable> element_variables();
    // The benchmark's figures where the gauges run (a module's, or a panel's
    // run whole in one worker).
    Report bench(const protocol::BenchRequest& request);
    // A bare round trip to the far side (each of a panel's sources at once).
    void ping();
    void kill();
    // What module code did while the last request was answered.
    const protocol::Effects& effects() const;

    // Ends the far sides once the work is done; throws when one does not
    // end cleanly, or when a module of a panel failed on the way (the
    // others went on without it). The destructor ends them too, quietly.
    void finish();
    // What failed of a panel whose modules run apart, each naming its module.
    std::vector<std::string> failures() const;
    // The warnings the answers carried, each once, oldest first.
    std::vector<std::string> warnings() const;
    // Each of them as a line on stderr, after the command's output.
    void print_warnings() const;
    bool isolated() const { return isolation_ != Isolation::none; }
    // Whether the far side has died; its death is reported by the request.
    bool dead() const;

  private:
    GaugeSource& module();

    std::string subject_;
    Isolation isolation_;
    std::unique_ptr<GaugeSource> module_;
    std::unique_ptr<ComposedPanel> panel_;
    std::optional<panel::Point> own_size_; // a module's background, once started
    Frame frame_;
    std::vector<std::string> start_warnings_;
};

} // namespace gauge_tool
