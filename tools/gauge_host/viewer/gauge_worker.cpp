#include "gauge_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "errors.h"
#include "host_numbers.h"
#include "known_names.h"
#include "module_copies.h"
#include "panel_file.h"
#include "protocol/tool_lines.h"
#include "simulation_model.h"
#include "start_values.h"
#include "unread_settings.h"

namespace gauge_tool {

// What only the worker thread touches. The values live here, in the
// tool's process: a module's process that dies takes none of them along,
// and a restarted one gets them all back.
struct GaugeWorker::Gauge {
    std::filesystem::path file;
    Settings settings;
    Isolation isolation;
    ModuleCopies copies;                   // outlive the session that loaded them
    std::unique_ptr<GaugeSession> session; // a module or a panel
    host::SimulationModel model;
    host::VariableStore values;                      // as the viewer holds them
    host::VariableStore worker_values;               // as the session last reported them
    std::optional<host::VariableStore> start_values; // once the gauge first started
    std::vector<std::uint32_t> tokens;
    std::vector<std::string> last_notes;
    bool stopped = false;
    bool warned_unread = false; // a restart warns of the settings no more
    WorkerOutput pending;
    std::map<std::uint32_t, double> reported;    // the values the change lines last gave
    std::string done;                            // the job's own change line, after its effects
    std::map<std::uint32_t, TestSignal> signals; // variables that follow a test signal
    std::function<double()> clock;               // the simulation's, GaugeWorker::now()
    double seconds = 0.0;                        // when the latest job acted on the model

    void watch(host::WatchedVariable variable) {
        if (std::ranges::find(tokens, variable.token) != tokens.end())
            return;
        tokens.push_back(variable.token);
        pending.new_variables.push_back(std::move(variable));
    }

    // What went wrong, naming the module (or panel) as the tool's lines do:
    // a module file that cannot be used names itself, anything else is
    // named after the file the viewer runs.
    std::string named(const std::exception& error) const {
        std::string message = copies.named_as_originals(error.what());
        const std::string subject = display_path(file);
        if (dynamic_cast<const host::ModuleError*>(&error) || message.starts_with(subject + ":"))
            return message;
        return subject + ": " + message;
    }

    // The values changed here since the session last knew them.
    Settings unsent() {
        Settings changed;
        for (const auto& [token, value] : values) {
            const auto known = worker_values.find(token);
            if (known == worker_values.end() ||
                std::memcmp(&known->second, &value, sizeof value) != 0) {
                changed.emplace_back(token, value);
                worker_values[token] = value;
            }
        }
        return changed;
    }

    // The values changed here go to the session before a request that
    // carries none; what its answer brought reaches the model at `at`.
    void send_values(double at) {
        if (Settings changed = unsent(); !changed.empty()) {
            session->frame(changed, false, std::nullopt);
            take(session->effects(), at);
        }
    }

    // A panel goes on without a module that failed; the viewer stops the
    // whole panel, to restart it whole.
    void check_failures() const {
        if (!session->failures().empty())
            throw WorkerDied(session->failures().front());
    }

    // After every request: the values the modules changed, the variables
    // they looked up join the list, and the events they sent go through the
    // model at `now`, when the job began.
    void take(const protocol::Effects& effects, double now) {
        seconds = now;
        for (const auto& [token, value] : effects.changed) {
            values[token] = value;
            worker_values[token] = value;
        }
        for (std::uint32_t token : effects.looked_up)
            watch(host::watched_variable(token));
        for (const host::SentEvent& event : effects.events) {
            const host::ModelRule* rule = model.apply(event.event_id, event.value, values, now);
            pending.events.push_back({now, event, rule});
            pending.changes.push_back(
                "event " + std::to_string(event.event_id) + " " + std::to_string(event.value) +
                (event.source == host::EventSource::area ? " area" : " handler"));
        }
        check_failures();
    }

    void settle() {
        pending.seconds = seconds;
        pending.values.clear();
        for (std::uint32_t token : tokens) {
            const auto found = values.find(token);
            const double value = found != values.end() ? found->second : 0.0;
            pending.values.emplace_back(token, value);
            const auto last = reported.find(token);
            if (last == reported.end() || std::memcmp(&last->second, &value, sizeof value) != 0) {
                reported[token] = value;
                pending.changes.push_back("value " + std::to_string(token) + " " +
                                          host::value_text(value));
            }
        }
        if (!done.empty())
            pending.changes.push_back(std::exchange(done, {}));
    }

    // Starts the gauge in a fresh session, loaded from new copies of the
    // modules, with every value the viewer holds; only once it has started
    // does it take the place of the session before, which a start that
    // fails leaves as it was.
    void start(double now) {
        Settings start_with = settings;
        for (const auto& [token, value] : values)
            start_with.emplace_back(token, value);
        std::vector<std::pair<std::string, std::string>> load_from;
        for (const auto& [module, copy] : copies.copy(subject_modules(file)))
            load_from.emplace_back(utf8_of(module.wstring()), utf8_of(copy.wstring()));
        auto fresh = std::make_unique<GaugeSession>(display_path(file), isolation);
        const protocol::StartAnswer answer = fresh->start(file, start_with, load_from, true);
        const protocol::Effects started = fresh->effects();
        if (!warned_unread) {
            warned_unread = true;
            for (const std::string& warning : unread_setting_warnings(
                     settings, tokens_read(answer, started), host::is_panel_file(file)))
                print_warning(warning);
        }
        if (!fresh->failures().empty())
            throw WorkerDied(fresh->failures().front());
        auto placements = fresh->mouse_areas();
        std::vector<host::WatchedVariable> watched = fresh->element_variables();
        retire();
        session = std::move(fresh);
        worker_values.clear();
        for (const auto& [token, value] : start_with)
            worker_values[token] = value;
        take(started, now);
        pending.mouse_areas = std::move(placements);
        for (host::WatchedVariable& variable : watched)
            watch(std::move(variable));
        if (!start_values)
            start_values = values;
    }

    // The session a new one replaces: its gauge killed, unless it stopped.
    void retire() {
        if (session && !stopped) {
            try {
                session->kill();
                session->finish();
            } catch (const std::exception&) {
            }
        }
        session.reset();
    }

    void reset() {
        signals.clear();
        for (auto& [token, value] : values) {
            model.stop_travel(token);
            const auto start = start_values->find(token);
            value = start != start_values->end() ? start->second : 0.0;
        }
    }
};

GaugeWorker::GaugeWorker(std::filesystem::path file, Settings settings, Isolation isolation,
                         HWND window, UINT message)
    : desktop_(GetThreadDesktop(GetCurrentThreadId())), window_(window), message_(message) {
    post(host::is_panel_file(file) ? "loading the panel" : "loading the module",
         [this, file = std::move(file), settings, isolation](Gauge& gauge) {
             gauge.file = file;
             gauge.settings = settings;
             gauge.isolation = isolation;
             // The viewer's start, where --set gives no other value.
             for (const StartValue& start : start_values())
                 if (std::ranges::none_of(
                         settings, [&](const auto& set) { return set.first == start.token; }))
                     gauge.values[start.token] = start.value;
             gauge.start(now());
         });
    thread_ = std::thread([this] { run(); });
}

void GaugeWorker::restart() {
    post(kRestartJob, [this](Gauge& gauge) {
        gauge.start(now());
        gauge.stopped = false;
        gauge.done = "restart";
        gauge.pending.log.push_back("restarted with the values kept");
    });
}

void GaugeWorker::reload() {
    post("reloading the module", [this](Gauge& gauge) {
        try {
            gauge.start(now());
            gauge.done = "reload";
            gauge.pending.log.push_back("reloaded " + display_path(gauge.file) +
                                        " from disk with the values kept");
        } catch (const std::exception& error) {
            const std::string why = gauge.copies.named_as_originals(error.what());
            gauge.done = "reload failed: " + display_message(why);
            gauge.pending.log.push_back("reload failed, the module loaded before runs on: " +
                                        display_message(why));
        }
    });
}

void GaugeWorker::reset() {
    post("resetting the variables", [](Gauge& gauge) {
        gauge.reset();
        gauge.seconds = gauge.clock();
        gauge.done = "reset";
        gauge.pending.log.push_back("every variable reset to its start value");
    });
}

GaugeWorker::~GaugeWorker() {
    bool stuck = false;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        stuck = job_started_.has_value();
    }
    wake_.notify_all();
    // A worker stuck in module code cannot be joined; the process ends it.
    if (stuck)
        thread_.detach();
    else
        thread_.join();
}

double GaugeWorker::now() const {
    std::lock_guard lock(mutex_);
    if (paused_)
        return clock_at_start_;
    return clock_at_start_ +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_started_).count();
}

void GaugeWorker::pause(bool paused) {
    const double at = now();
    std::lock_guard lock(mutex_);
    paused_ = paused;
    clock_at_start_ = at;
    clock_started_ = std::chrono::steady_clock::now();
}

void GaugeWorker::post(std::string name, std::function<void(Gauge&)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(name), std::move(job));
    }
    wake_.notify_all();
}

void GaugeWorker::request_frame() {
    {
        std::lock_guard lock(mutex_);
        if (frame_queued_)
            return;
        frame_queued_ = true;
    }
    post_frame(kFrameJob, {});
}

void GaugeWorker::step() {
    {
        std::lock_guard lock(mutex_);
        if (paused_)
            clock_at_start_ += 1.0 / host::kFramesPerSecond;
    }
    post_frame("drawing one frame (gauge_update, gauge_draw)", "step");
}

void GaugeWorker::post_frame(std::string name, std::string done) {
    post(std::move(name), [this, done = std::move(done)](Gauge& gauge) {
        const double at = now();
        for (const auto& [token, signal] : gauge.signals)
            gauge.values[token] = signal.at(at);
        gauge.model.advance(gauge.values, at);
        const GaugeSession::Frame& frame =
            gauge.session->frame(gauge.unsent(), true, host::RenderOptions{.scale = 1});
        gauge.take(gauge.session->effects(), at);
        // Only what changed goes to the window, which keeps it while the
        // worker draws the next.
        if (frame.picture && frame.changed) {
            const panel::Box& box = *frame.changed;
            host::Picture part(box.width, box.height, host::Picture::Unfilled{});
            part.draw_copy(*frame.picture, -box.x, -box.y);
            gauge.pending.picture_parts.push_back(
                {box, std::move(part), {frame.picture->width(), frame.picture->height()}});
            gauge.pending.changes.push_back(
                "drawn " + std::to_string(box.x) + " " + std::to_string(box.y) + " " +
                std::to_string(box.width) + " " + std::to_string(box.height));
        }
        const std::vector<std::string>& notes = frame.notes;
        if (notes != gauge.last_notes) {
            gauge.pending.notes = notes;
            gauge.last_notes = notes;
        }
        ++gauge.pending.frames;
        gauge.done = done;
    });
}

bool GaugeWorker::frame_pending() const {
    std::lock_guard lock(mutex_);
    return frame_queued_;
}

void GaugeWorker::press(int x, int y) {
    post("calling a mouse handler", [x, y](Gauge& gauge) {
        const double at = gauge.clock();
        gauge.send_values(at);
        const protocol::PressAnswer pressed = gauge.session->press(x, y);
        gauge.take(gauge.session->effects(), at);
        gauge.done = "press " + std::to_string(x) + " " + std::to_string(y) +
                     (!pressed.hit    ? " none"
                      : pressed.group ? " group " + std::to_string(pressed.row)
                                      : " area " + std::to_string(pressed.row));
    });
}

void GaugeWorker::drag(int x, int y) {
    std::lock_guard lock(mutex_);
    // Only the latest position matters: a drag still queued moves on.
    if (!jobs_.empty() && jobs_.back().first == "calling a dragged mouse handler" && drag_to_) {
        *drag_to_ = {x, y};
        return;
    }
    auto to = std::make_shared<std::pair<int, int>>(x, y);
    drag_to_ = to;
    jobs_.emplace_back("calling a dragged mouse handler", [to](Gauge& gauge) {
        const double at = gauge.clock();
        gauge.send_values(at);
        if (gauge.session->drag(to->first, to->second).followed)
            gauge.done = "drag " + std::to_string(to->first) + " " + std::to_string(to->second);
        gauge.take(gauge.session->effects(), at);
    });
    wake_.notify_all();
}

void GaugeWorker::release() {
    post("releasing the mouse", [](Gauge& gauge) {
        gauge.session->release();
        gauge.take(gauge.session->effects(), gauge.clock());
        gauge.done = "release";
    });
}

void GaugeWorker::set_variable(std::uint32_t token, double value) {
    post("setting a variable", [token, value](Gauge& gauge) {
        gauge.signals.erase(token);
        gauge.model.stop_travel(token);
        gauge.values[token] = value;
        gauge.seconds = gauge.clock();
        gauge.done = "set " + std::to_string(token) + " " + host::value_text(value);
    });
}

void GaugeWorker::start_signal(std::uint32_t token, TestSignal signal) {
    post("starting a test signal", [token, signal](Gauge& gauge) mutable {
        gauge.model.stop_travel(token);
        gauge.seconds = gauge.clock();
        signal.started = gauge.seconds;
        gauge.values[token] = signal.at(gauge.seconds);
        gauge.signals[token] = signal;
        gauge.done = "signal " + std::to_string(token) + " " + signal.text();
    });
}

WorkerOutput GaugeWorker::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(output_, {});
}

double GaugeWorker::busy_seconds() const {
    std::lock_guard lock(mutex_);
    if (!job_started_)
        return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *job_started_).count();
}

std::string GaugeWorker::busy_with() const {
    std::lock_guard lock(mutex_);
    return job_name_;
}

void GaugeWorker::publish(Gauge& gauge) {
    WorkerOutput& out = output_;
    WorkerOutput& in = gauge.pending;
    std::ranges::move(in.picture_parts, std::back_inserter(out.picture_parts));
    out.values = std::move(in.values);
    out.seconds = in.seconds;
    std::ranges::move(in.new_variables, std::back_inserter(out.new_variables));
    std::ranges::move(in.events, std::back_inserter(out.events));
    std::ranges::move(in.changes, std::back_inserter(out.changes));
    std::ranges::move(in.log, std::back_inserter(out.log));
    if (!in.notes.empty())
        out.notes = std::move(in.notes);
    if (in.error)
        out.error = std::move(in.error);
    if (in.mouse_areas)
        out.mouse_areas = std::move(in.mouse_areas);
    out.frames += in.frames;
    in = {};
}

void GaugeWorker::run() {
    SetThreadDesktop(desktop_);
    Gauge gauge_on_this_thread;
    gauge_on_this_thread.clock = [this] { return now(); };
    Gauge* gauge = &gauge_on_this_thread;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
        if (quit_)
            break;
        auto [name, job] = std::move(jobs_.front());
        jobs_.pop_front();
        const bool is_frame = name == kFrameJob;
        job_started_ = std::chrono::steady_clock::now();
        job_name_ = name;
        lock.unlock();
        if (!gauge->stopped || name == kRestartJob) {
            try {
                job(*gauge);
                gauge->settle();
            } catch (const std::exception& error) {
                gauge->stopped = true;
                gauge->pending.error = "while " + name + ": " + gauge->named(error);
            }
        }
        lock.lock();
        job_started_.reset();
        if (is_frame)
            frame_queued_ = false;
        publish(*gauge);
        PostMessageA(window_, message_, 0, 0);
    }
    // The gauge's kill runs on this thread too, like all its module code.
    lock.unlock();
    if (gauge->stopped || !gauge->session) {
        // Killed as far as the fault let it be; a panel kills its gauges as
        // it goes, so what is left stays as it is.
        if (gauge->session && !gauge->session->isolated())
            (void)gauge->session.release();
        return;
    }
    try {
        gauge->session->kill();
        gauge->session->finish();
    } catch (const std::exception&) {
    }
}

} // namespace gauge_tool
