// The far side's work for each request (protocol/messages.h says what each
// asks): the only code of the tool that calls module code or reads module
// memory. It runs in a worker process, or in the tool's own when no
// isolation is asked for; either way its answers are plain data, and every
// call into a module goes through the host's guarded, checked operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gauge_host.h"
#include "picture.h"
#include "protocol/messages.h"

namespace gauge_tool {

class Target;
struct PressedArea;

// A gauge's picture of the last frame, kept by the session until its next.
struct DrawnGauge {
    const host::Picture* picture = nullptr;
    bool changed = true;    // differs from the frame before, or is the first
    panel::Box changed_box; // what changed, within the picture
    std::vector<std::string> notes;
};

class WorkerSession {
  public:
    WorkerSession();
    ~WorkerSession();
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    // Each throws what the work throws: HostError and its kinds.
    protocol::StartAnswer start(const protocol::StartRequest& request);
    protocol::Report info(const protocol::InfoRequest& request);
    // The values set, a step, the pictures drawn (drawn()).
    void frame(const protocol::FrameRequest& request);
    const std::vector<DrawnGauge>& drawn() const { return drawn_; }
    // Whether the notes of the last frame differ from those of the one before.
    bool notes_changed() const { return notes_changed_; }
    protocol::PressAnswer press(const protocol::Press& request);
    protocol::DragAnswer drag(const protocol::Drag& request);
    void release();
    protocol::StateAnswer state();
    protocol::ClickAnswer click(const protocol::ClickRequest& request);
    protocol::MouseAreasAnswer mouse_areas();
    protocol::ElementVariablesAnswer element_variables();
    protocol::Report bench(const protocol::BenchRequest& request);
    protocol::CheckAnswer check(const protocol::CheckRequest& request);
    void kill();

    // What module code did since the last call: the values that differ
    // from what the tool was last told, the events sent, the variables
    // looked up, and the warnings the hosts gathered.
    void take_effects(protocol::Effects& effects);
    // Where the running modules lie in memory.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> module_images() const;

  private:
    Target& target() const;
    void take_warnings(const host::GaugeHost& host);
    // Draws the target's gauges into kept pictures and finds what changed.
    void draw(const protocol::FrameRequest& request);

    std::unique_ptr<Target> target_;
    std::unique_ptr<PressedArea> pressed_;
    bool module_target_ = false; // a module on its own, not a panel
    host::VariableStore told_;   // the values as the tool last knew them
    std::map<const host::GaugeHost*, std::size_t> warnings_given_;
    std::vector<std::string> warnings_; // gathered since the last answer
    // For each gauge, two pictures drawn in turn at its own size: the frame
    // before is kept beside this one, so that what changed is found row by
    // row; and its enlargement, kept from frame to frame.
    struct Pictures {
        std::optional<host::Picture> buffers[2];
        int current = -1;
        std::optional<host::Picture> enlarged;
        bool enlarged_areas = false; // the enlargement has the areas outlined
    };
    std::vector<Pictures> pictures_;
    std::vector<DrawnGauge> drawn_;
    bool notes_changed_ = true;
};

// Ends a session: its modules are unloaded, each module's own threads ended
// first. `effects` gets what module code did since the last answer, with
// the warnings of the unloading; throws ModuleError naming the first module
// that faulted as it was unloaded (the effects already taken).
void end_session(std::unique_ptr<WorkerSession>& session, protocol::Effects& effects);

} // namespace gauge_tool
