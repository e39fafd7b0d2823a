// A panel, put together by the tool from gauge sources: what the panel
// shares (its file, the variable store, the background, the picture made
// from each gauge's own) stays here, and each source runs gauges of the
// panel, on a far side of either kind. With --isolation module each module
// has a worker of its own, and a module whose source fails is left out from
// then on while the others go on; with `panel` one worker, and with `none`
// the tool's own process, runs every gauge.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "gauge_host.h"
#include "gauge_source.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_render.h"
#include "picture.h"
#include "protocol/messages.h"

namespace gauge_tool {

using host::Report;

class ComposedPanel {
  public:
    // Reads the panel file and its background; the gauges start with start().
    ComposedPanel(const std::filesystem::path& file, Isolation isolation);
    ~ComposedPanel();
    ComposedPanel(const ComposedPanel&) = delete;
    ComposedPanel& operator=(const ComposedPanel&) = delete;

    const host::PanelFile& file() const { return file_; }

    // Every source starts the gauges it runs, side by side. The answer's
    // gauges are the panel's modules, its places its lines.
    protocol::StartAnswer start(const protocol::StartRequest& request);
    // The values set, a step, and with `draw` the panel put together at the
    // request's scale.
    void frame(const protocol::FrameRequest& request);
    const host::Picture* picture() const { return composed_ ? &*composed_ : nullptr; }
    // What the last frame changed of the picture; none when nothing.
    const std::optional<panel::Box>& changed() const { return changed_; }
    const std::vector<std::string>& notes() const { return notes_; }
    // How long the last frame's work took, the sources' and the composing.
    double work_seconds() const { return work_seconds_; }
    // Each line's gauge picture of the last frame, in line order (none for a
    // line whose module failed).
    const std::vector<GaugeFrame>& gauges() const { return gauge_frames_; }

    Report state_report(const Settings& settings);
    // A point off the panel is a UsageError.
    Report click_report(int x, int y, bool press);
    protocol::PressAnswer press(int x, int y);
    protocol::DragAnswer drag(int x, int y);
    void release();
    std::vector<host::PlacedMouseAreas> mouse_areas();
    std::vector<host::WatchedVariable> element_variables();
    void kill();
    // The benchmark's figures of a panel run whole by one source.
    Report bench(const protocol::BenchRequest& request);
    // A bare round trip to every source at once.
    void ping();
    // Asks every source to quit.
    void finish();

    // What module code did while the panel answered the last request.
    const protocol::Effects& effects() const { return effects_; }
    // One text for each module that failed, naming it, in the order they did.
    const std::vector<std::string>& failures() const { return failures_; }
    // The warnings the sources' answers carried, each naming its module.
    std::vector<std::string> warnings() const;

  private:
    struct Source;
    struct Line;
    // The values `source` does not hold yet.
    Settings unsent(Source& source) const;
    // Takes a source's answer in: the values it changed, its events.
    void take(Source& source);
    // Whatever a source could not do (load its gauges, start them, draw
    // them, or live through it) is its failure: with a source of its own
    // for each module the others go on, else the panel fails.
    void fail(Source& source, const std::exception& error);
    template <class Work> void each(Source& source, Work&& work);
    // The line whose placement lies topmost at the point, or null.
    Line* line_at(int x, int y);

    host::PanelFile file_;
    Isolation isolation_;
    std::optional<host::Picture> background_;
    host::PanelCanvas canvas_;
    std::optional<host::Picture> composed_;
    int composed_scale_ = 1;
    std::optional<panel::Box> changed_;
    std::vector<std::string> compose_notes_; // of the placements, the same every frame
    std::vector<std::string> notes_;
    double work_seconds_ = 0;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<Line> lines_;
    std::vector<GaugeFrame> gauge_frames_;
    std::vector<host::PlacedPicture> placed_; // kept from frame to frame
    host::VariableStore values_;
    protocol::Effects effects_;
    Source* pressed_ = nullptr;
    std::vector<std::string> failures_;
};

} // namespace gauge_tool
