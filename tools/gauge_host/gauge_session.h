// A module or a panel run for a command: in a worker process of its own
// (the tool then never runs module code nor reads module memory, and a
// worker's death is a finding about the module), or in the tool's own
// process when no isolation is asked for. Requests and answers are those of
// WorkerSession (worker/session.h) either way.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "errors.h"
#include "gauge_host.h"
#include "json.h"
#include "picture.h"
#include "render.h"

namespace gauge_tool {

// The worker process died, hung or ended itself: what happened, as the
// tool's line names it after the module's file.
struct WorkerDied : host::ModuleFault {
    using ModuleFault::ModuleFault;
};

class PanelWorkers;
class WorkerProcess;
class WorkerSession;

class GaugeSession {
  public:
    // `subject` is the file as the tool's lines name it.
    GaugeSession(std::string subject, Isolation isolation);
    ~GaugeSession();
    GaugeSession(const GaugeSession&) = delete;
    GaugeSession& operator=(const GaugeSession&) = delete;

    // The answer, or the error the work threw, thrown again here as the same
    // kind; WorkerDied once the worker has died.
    Report call(const Report& request, const host::Picture** picture = nullptr);
    // The same in two halves, so that several workers work at once: each
    // send is followed by its receive before the next send.
    void send(const Report& request);
    Report receive(const host::Picture** picture = nullptr);
    // Ends the worker once its work is done; throws when it does not end
    // cleanly, or when a module of a panel failed on the way (the others
    // went on without it). The destructor ends it too, quietly.
    void finish();
    // What failed of a panel whose modules run apart, each naming its module.
    std::vector<std::string> failures() const;
    // The operations, typed (worker/session.h says what each does).
    void start(const std::filesystem::path& file, const Settings& settings);
    Report info(const std::filesystem::path& file, const Settings& settings);
    Report state_report(const Settings& settings);
    Report click_report(int x, int y);
    struct Frame {
        // The frame's picture, where the worker drew it: valid until the
        // session's next request, and never copied unless its user keeps it.
        const host::Picture* picture = nullptr;
        std::vector<std::string> notes;
        host::VariableStore variables;
        std::vector<host::SentEvent> events;
        std::vector<std::uint32_t> looked_up;
        double work_seconds = 0; // how long the worker worked on it
    };
    Frame frame(const Settings& sets, bool step, std::optional<host::RenderOptions> render);
    void kill();

    // The warnings the answers carried, each once, oldest first.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Each of them as a line on stderr, after the command's output.
    void print_warnings() const;
    bool isolated() const { return isolation_ != Isolation::none; }
    // Whether the worker has died; its death is reported by call().
    bool dead() const;

  private:
    // Made at the first request, which tells a panel from a module.
    void open(const Report& first_request);

    std::string subject_;
    Isolation isolation_;
    std::unique_ptr<PanelWorkers> panel_;
    std::unique_ptr<WorkerProcess> worker_;
    std::unique_ptr<WorkerSession> local_;
    std::vector<std::string> warnings_;
    Report unsent_; // without a worker, the request receive() answers
    std::optional<host::Picture> local_picture_;
};

} // namespace gauge_tool
