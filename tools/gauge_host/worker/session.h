// What runs a module for the tool: the far side of a worker process, or the
// tool itself when asked for no isolation. A request names an operation and
// carries its operands; the answer carries what the operation produced and,
// after every operation that ran module code, the variable store, the events
// the modules sent and the variables they looked up since the last answer.
// Only this side reads module memory: an answer is plain data.
//
// Operations (the "op" member):
//   start   {file, settings, load_from?: [[module, file]...]}
//           loads the module (or panel) and starts it; load_from names
//           files to load in place of modules (the viewer's copies)
//   info    {file, settings}  a module's whole description, then kill
//   frame   {sets, step, render?: {scale, areas}}
//           stores the values, updates and draws each gauge when `step`,
//           and renders the picture (then taken with take_picture)
//   press {x, y}, drag {x, y}, release    the viewer's mouse
//   state_report {settings}, click_report {x, y}, mouse_areas,
//   element_variables, bench {frames, scale}, kill
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gauge_host.h"
#include "json.h"
#include "picture.h"

namespace gauge_tool {

class Target;
struct PressedArea;

class WorkerSession {
  public:
    WorkerSession();
    ~WorkerSession();
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    // Throws what the in-process work throws: HostError and its kinds,
    // UsageError.
    Report handle(const Report& request);
    // The picture the last frame rendered, unless it was drawn on the canvas.
    std::optional<host::Picture> take_picture();
    // Where a gauge drawn at its own size is drawn, in place of a picture of
    // its own: the answer then gives only the size.
    void set_canvas(std::function<host::Picture&(int, int)> canvas) { canvas_ = std::move(canvas); }
    // Where the running modules lie in memory.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> module_images() const;
    // The warnings the hosts gathered that no answer has carried yet.
    Report new_warnings();

  private:
    Report start(const Report& request);
    Report frame(const Report& request);
    Report press(const Report& request);
    Report drag(const Report& request);
    void settle(Report& answer);
    Target& target() const;

    std::unique_ptr<Target> target_;
    std::unique_ptr<PressedArea> pressed_;
    void take_warnings(const host::GaugeHost& host, Report& warnings);

    std::optional<host::Picture> picture_;
    std::map<const host::GaugeHost*, std::size_t> warnings_given_; // by the answers so far
    Report unsent_warnings_ = Report::array();                     // of gauges already gone
    std::function<host::Picture&(int, int)> canvas_;
    bool module_target_ = false; // a module on its own, not a panel
};

// Ends a session: its modules are unloaded, each module's own threads ended
// first. Returns the warnings no answer has carried yet, those of the
// unloading included; throws ModuleError naming the first module that
// faulted as it was unloaded.
Report end_session(std::unique_ptr<WorkerSession>& session);

} // namespace gauge_tool
