// The gauge of the viewer, run on a thread of its own so that the window
// stays alive whatever the module does: the window queues jobs (a frame, a
// click, a drag, a variable set by hand) and takes what they produced when
// the worker posts it a message. A job that never returns leaves the worker
// busy; the window sees that through busy_seconds() and reports the gauge
// hung. Module code runs only on the worker's thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gauge_host.h"
#include "gauge_session.h"
#include "mouse_areas.h"
#include "panel.h"
#include "protocol/values.h"
#include "render.h"
#include "simulation_model.h"
#include "test_signal.h"
#include "watched_variables.h"

namespace gauge_tool {

struct LoggedEvent {
    double seconds; // when it reached the model, on the simulation's clock
    host::SentEvent event;
    const host::ModelRule* rule; // null: the model does not know the event
};

// A part of the gauge's picture that a frame changed: its pixels, and where
// they lie in the whole picture of `whole` size.
struct PicturePart {
    panel::Box box;
    host::Picture pixels;
    panel::Point whole;
};

// What the worker produced since the window last took it.
struct WorkerOutput {
    // What the frames changed of the picture at the gauge's own size, oldest
    // first: none when nothing changed; the whole picture first, or when its
    // size changed.
    std::vector<PicturePart> picture_parts;
    std::vector<std::pair<std::uint32_t, double>> values;
    double seconds = 0.0; // when the values were so, on the simulation's clock
    std::vector<host::WatchedVariable> new_variables;
    std::vector<LoggedEvent> events;
    std::vector<std::string> notes;
    std::vector<std::string> log;     // what the viewer did, for its log
    std::optional<std::string> error; // the cycle stopped, and why
    std::optional<std::vector<host::PlacedMouseAreas>> mouse_areas; // once, after the load
    int frames = 0;
    // What the jobs changed, in order, as lines for scripts: each job's
    // events, the part of the picture a frame drew anew ("drawn X Y W H"),
    // the values that moved, then the press, drag, release or set that
    // caused them, so that a script that sees that line has seen its
    // effects.
    std::vector<std::string> changes;
};

// What the worker runs: one module, or a panel of several under one store.
class GaugeWorker {
  public:
    // Loads and starts the gauge (or every gauge of the panel) on the worker
    // thread; posts `message` to `window` whenever there is output to take.
    GaugeWorker(std::filesystem::path file, Settings settings, Isolation isolation, HWND window,
                UINT message);
    ~GaugeWorker();
    GaugeWorker(const GaugeWorker&) = delete;
    GaugeWorker& operator=(const GaugeWorker&) = delete;

    // One cycle: the model moves on, the host refreshes the variables and
    // calls the callbacks, and the gauge (or the whole panel) is drawn at
    // its own size; the window zooms it.
    void request_frame();
    bool frame_pending() const;
    // Paused, the simulation's clock stands still and only step() draws: one
    // frame, a frame's time of the simulation on.
    void pause(bool paused);
    void step();
    // A press at a background (or panel) pixel, through the host's
    // hit-testing; on a panel, of the gauge under the pointer.
    void press(int x, int y);
    // The pointer moved to (x, y) with the button held: a pressed area that
    // follows the pointer gets its handler called again.
    void drag(int x, int y);
    void release();
    // A value set by hand; it ends a test signal on the variable.
    void set_variable(std::uint32_t token, double value);
    // The variable follows the signal from now on, each frame, until a
    // value is set by hand or every variable is reset.
    void start_signal(std::uint32_t token, TestSignal signal);
    // Every variable back to its value once the gauge had started.
    void reset();
    // After the gauge stopped: starts it afresh (a new worker process) with
    // the values the viewer holds.
    void restart();
    // Loads the module (every module of a panel) again from disk and starts
    // it with the values the viewer holds; one that fails leaves the gauge
    // running as it was.
    void reload();

    WorkerOutput take();
    // How long the job now running has run, 0 when the worker is idle.
    double busy_seconds() const;
    std::string busy_with() const;

  private:
    static constexpr const char* kRestartJob = "restarting the gauge";
    static constexpr const char* kFrameJob = "drawing a frame (gauge_update, gauge_draw)";
    struct Gauge;
    void post(std::string name, std::function<void(Gauge&)> job);
    void run();
    void publish(Gauge& gauge);
    void post_frame(std::string name, std::string done);
    // Seconds of simulated time since the viewer started: the clock the
    // model runs on, which stands still while paused.
    double now() const;

    std::chrono::steady_clock::time_point clock_started_ = std::chrono::steady_clock::now();
    double clock_at_start_ = 0.0; // what now() read then
    bool paused_ = false;
    HDESK desktop_; // the window's, for the worker's GDI and module code too
    HWND window_;
    UINT message_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::function<void(Gauge&)>>> jobs_;
    bool frame_queued_ = false;
    std::shared_ptr<std::pair<int, int>> drag_to_; // where the queued drag goes
    bool quit_ = false;
    std::optional<std::chrono::steady_clock::time_point> job_started_;
    std::string job_name_;
    WorkerOutput output_;
    std::thread thread_;
};

} // namespace gauge_tool
