#include "gauge_worker.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "errors.h"
#include "host_numbers.h"
#include "panel_file.h"

namespace gauge_tool {

// The area a press reached whose handler follows the pointer: its box is in
// the pixels of its gauge, which lies at `origin` of the panel.
struct PressedArea {
    host::GaugeHost* host;
    host::MouseArea area;
    panel::Point origin;
};

// What only the worker thread touches.
struct GaugeWorker::Gauge {
    std::unique_ptr<Target> target; // a module or a panel
    host::SimulationModel model;
    std::vector<std::uint32_t> tokens;
    std::optional<PressedArea> pressed;
    std::vector<std::string> last_notes;
    bool stopped = false;
    WorkerOutput pending;
    std::map<std::uint32_t, double> reported; // the values the change lines last gave
    std::string done;                         // the job's own change line, after its effects

    std::vector<host::GaugeHost*> hosts() const {
        return target ? target->hosts() : std::vector<host::GaugeHost*>{};
    }
    // The store is one for every gauge of a panel.
    host::VariableStore& variables() { return hosts().front()->variables(); }

    void watch(host::WatchedVariable variable) {
        if (std::ranges::find(tokens, variable.token) != tokens.end())
            return;
        tokens.push_back(variable.token);
        pending.new_variables.push_back(std::move(variable));
    }

    // After every job: the variables the modules looked up join the list, the
    // events they sent go through the model, and the hosts' logs start afresh.
    void settle(double now) {
        const std::vector<host::GaugeHost*> all = hosts();
        if (all.empty())
            return;
        for (host::GaugeHost* host : all) {
            for (std::uint32_t token : host::looked_up_tokens(*host))
                watch({token, host::kDefaultLow, host::kDefaultHigh, "default"});
            for (const host::SentEvent& event : host->events()) {
                const host::ModelRule* rule =
                    model.apply(event.event_id, event.value, variables(), now);
                pending.events.push_back({now, event, rule});
                pending.changes.push_back(
                    "event " + std::to_string(event.event_id) + " " + std::to_string(event.value) +
                    (event.source == host::EventSource::area ? " area" : " handler"));
            }
            host->clear_log();
        }
        pending.values.clear();
        for (std::uint32_t token : tokens) {
            const double value = all.front()->variable(token);
            pending.values.emplace_back(token, value);
            const auto last = reported.find(token);
            if (last == reported.end() || std::memcmp(&last->second, &value, sizeof value) != 0) {
                reported[token] = value;
                pending.changes.push_back("value " + std::to_string(token) + " " +
                                          format_value(value));
            }
        }
        if (!done.empty())
            pending.changes.push_back(std::exchange(done, {}));
    }

    host::Rendering render(int scale) { return target->render({.scale = scale}); }

    void press(int x, int y) {
        pressed.reset();
        done = "press " + std::to_string(x) + " " + std::to_string(y) + " none";
        TargetClick reached = target->click(x, y);
        if (!reached.host)
            return;
        const host::ClickResult& click = reached.result;
        if (click.hit)
            done = "press " + std::to_string(x) + " " + std::to_string(y) +
                   (click.hit->is_group() ? " group " : " area ") +
                   std::to_string(click.hit->row_index);
        if (click.hit && !click.hit->is_group() && click.hit->row->handler &&
            (click.hit->row->mouse_flags & panel::mouse_flag::left_held) != 0)
            pressed = PressedArea{reached.host, *click.hit, reached.origin};
    }
};

std::string format_value(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

GaugeWorker::GaugeWorker(std::filesystem::path file, Settings settings, HWND window, UINT message)
    : desktop_(GetThreadDesktop(GetCurrentThreadId())), window_(window), message_(message) {
    post(host::is_panel_file(file) ? "loading the panel" : "loading the module",
         [file = std::move(file), settings](Gauge& gauge) {
             gauge.target = start_target(file, settings);
             gauge.pending.mouse_areas = gauge.target->mouse_areas();
             for (host::GaugeHost* host : gauge.hosts())
                 for (host::WatchedVariable& variable : host::element_variables(*host))
                     gauge.watch(std::move(variable));
         });
    thread_ = std::thread([this] { run(); });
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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void GaugeWorker::post(std::string name, std::function<void(Gauge&)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(name), std::move(job));
    }
    wake_.notify_all();
}

void GaugeWorker::request_frame(int scale) {
    {
        std::lock_guard lock(mutex_);
        if (frame_queued_)
            return;
        frame_queued_ = true;
    }
    post("drawing a frame (gauge_update, gauge_draw)", [this, scale](Gauge& gauge) {
        gauge.model.advance(gauge.variables(), now());
        for (host::GaugeHost* host : gauge.hosts()) {
            host->update();
            host->draw();
        }
        host::Rendering rendering = gauge.render(scale);
        GdiFlush(); // the window reads the picture on its own thread
        gauge.pending.picture = std::make_unique<host::Picture>(std::move(rendering.picture));
        gauge.pending.picture_scale = scale;
        if (rendering.notes != gauge.last_notes) {
            gauge.pending.notes = rendering.notes;
            gauge.last_notes = std::move(rendering.notes);
        }
        ++gauge.pending.frames;
    });
}

bool GaugeWorker::frame_pending() const {
    std::lock_guard lock(mutex_);
    return frame_queued_;
}

void GaugeWorker::press(int x, int y) {
    post("calling a mouse handler", [x, y](Gauge& gauge) { gauge.press(x, y); });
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
        if (!gauge.pressed)
            return;
        const PressedArea& pressed = *gauge.pressed;
        const panel::MouseRect& row = *pressed.area.row;
        panel::MousePosition position{to->first - pressed.origin.x - pressed.area.box.x,
                                      to->second - pressed.origin.y - pressed.area.box.y};
        pressed.host->run_module_code(host::Callee{"mouse handler", nullptr, &row}, row.handler,
                                      &position, row.mouse_flags);
        gauge.done = "drag " + std::to_string(to->first) + " " + std::to_string(to->second);
    });
    wake_.notify_all();
}

void GaugeWorker::release() {
    post("releasing the mouse", [](Gauge& gauge) {
        gauge.pressed.reset();
        gauge.done = "release";
    });
}

void GaugeWorker::set_variable(std::uint32_t token, double value) {
    post("setting a variable", [token, value](Gauge& gauge) {
        gauge.model.stop_travel(token);
        gauge.hosts().front()->set_variable(token, value);
        gauge.done = "set " + std::to_string(token) + " " + format_value(value);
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
    if (in.picture) {
        out.picture = std::move(in.picture);
        out.picture_scale = in.picture_scale;
    }
    out.values = std::move(in.values);
    std::ranges::move(in.new_variables, std::back_inserter(out.new_variables));
    std::ranges::move(in.events, std::back_inserter(out.events));
    std::ranges::move(in.changes, std::back_inserter(out.changes));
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
    Gauge* gauge = &gauge_on_this_thread;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
        if (quit_)
            break;
        auto [name, job] = std::move(jobs_.front());
        jobs_.pop_front();
        const bool is_frame = name.starts_with("drawing a frame");
        job_started_ = std::chrono::steady_clock::now();
        job_name_ = name;
        lock.unlock();
        if (!gauge->stopped) {
            try {
                job(*gauge);
                gauge->settle(now());
            } catch (const std::exception& error) {
                gauge->stopped = true;
                gauge->pending.error = "while " + name + ": " + error.what();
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
    if (gauge->stopped) {
        // Killed as far as the fault let it be; a panel kills its gauges as
        // it goes, so what is left stays as it is.
        (void)gauge->target.release();
        return;
    }
    try {
        if (gauge->target)
            gauge->target->kill();
    } catch (const std::exception&) {
    }
}

} // namespace gauge_tool
