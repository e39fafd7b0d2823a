// A panel whose modules each run in a worker process of their own. The tool
// keeps what the panel shares (the variable store, the file, the background)
// and puts the picture together from each module's own; each worker runs
// the part of the panel its module places. A module whose worker dies is a
// finding: it is left out from then on and the others go on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gauge_host.h"
#include "json.h"
#include "panel.h"
#include "picture.h"

namespace gauge_tool {

class GaugeSession;

class PanelWorkers {
  public:
    // Reads the panel file; the gauges start with the "start" request.
    explicit PanelWorkers(const std::filesystem::path& file);
    ~PanelWorkers();
    PanelWorkers(const PanelWorkers&) = delete;
    PanelWorkers& operator=(const PanelWorkers&) = delete;

    // The requests of a worker session (worker/session.h), answered for the
    // whole panel.
    Report call(const Report& request, const host::Picture** picture);
    void finish();
    // One text for each module that failed, naming it, in the order they did.
    const std::vector<std::string>& failures() const { return failures_; }
    // The warnings the modules' answers carried, each naming its module.
    std::vector<std::string> take_warnings();

  private:
    struct Module;
    Report start(const Report& request);
    Report frame(const Report& request, const host::Picture** picture);
    Report state_report(const Report& request);
    Report click_report(const Report& request);
    Report mouse_areas();
    // Sends the request to a module's worker with the values changed since
    // it last answered; null when the module has failed, now or before.
    std::optional<Report> ask(Module& module, Report request,
                              const host::Picture** picture = nullptr);
    // The same in two halves, so that every module works at once.
    void post(Module& module, Report request);
    std::optional<Report> collect(Module& module, const host::Picture** picture = nullptr);
    void fail(Module& module, const host::HostError& fault);
    void take_values(Module& module, const Report& answer);
    Report shared_answer(Report answer) const;
    // The module whose placement lies topmost at the point, or null.
    Module* module_at(int x, int y);

    host::PanelFile file_;
    std::optional<host::Picture> background_;
    host::PanelCanvas canvas_;
    std::optional<host::Picture> composed_; // the last frame's picture
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<Module*> module_of_line_; // for each gauge line of the file
    // For each gauge line: its box, as its module's worker placed it, and its
    // mouse areas scaled to it.
    std::vector<host::PlacedMouseAreas> placements_;
    host::VariableStore values_;
    Report events_ = Report::array();
    Report looked_up_ = Report::array();
    Module* pressed_ = nullptr;
    std::vector<std::string> failures_;
};

} // namespace gauge_tool
