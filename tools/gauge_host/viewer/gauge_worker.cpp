#include "gauge_worker.h"

#include <algorithm>
#include <limits>
#include <set>

#include "errors.h"
#include "panel_file.h"
#include "panel_render.h"

namespace gauge_tool {

namespace {

// The mouse flag with which an area asks for the pointer's position while
// the button is held (the quadrant's throttles carry it): its handler is
// called again as the pointer moves.
constexpr std::uint32_t kFollowsPointer = 0x00800000;

} // namespace

// The area a press reached whose handler follows the pointer: its box is in
// the pixels of its gauge, which lies at `origin` of the panel.
struct PressedArea {
    host::GaugeHost* host;
    host::MouseArea area;
    panel::Point origin;
};

// What only the worker thread touches.
struct GaugeWorker::Gauge {
    std::unique_ptr<host::LoadedGauge> loaded; // one module
    std::unique_ptr<host::Panel> panel;        // or a panel
    host::SimulationModel model;
    std::vector<std::uint32_t> tokens;
    std::optional<PressedArea> pressed;
    std::vector<std::string> last_notes;
    bool stopped = false;
    WorkerOutput pending;

    std::vector<host::GaugeHost*> hosts() const {
        if (panel)
            return panel->hosts();
        if (loaded)
            return {&loaded->host};
        return {};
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
            }
            host->clear_log();
        }
        pending.values.clear();
        for (std::uint32_t token : tokens)
            pending.values.emplace_back(token, all.front()->variable(token));
    }

    host::Rendering render(int scale) {
        if (!panel)
            return host::render_gauge(loaded->host, {.scale = scale});
        host::Rendering rendering = host::render_panel(*panel, scale);
        return {std::move(rendering.picture), std::move(rendering.notes)};
    }

    void press(int x, int y) {
        pressed.reset();
        host::GaugeHost* host = nullptr;
        host::ClickResult click;
        panel::Point origin{0, 0};
        if (panel) {
            host::PanelClick panel_click = panel->click(x, y);
            if (!panel_click.gauge)
                return;
            host = panel_click.gauge->host;
            click = std::move(panel_click.result);
            origin = {panel_click.gauge->box.x, panel_click.gauge->box.y};
        } else {
            host = &loaded->host;
            if (!host->mouse_list_registered())
                return;
            click = host->click(x, y);
        }
        if (click.hit && !click.hit->is_group() && click.hit->row->handler &&
            (click.hit->row->mouse_flags & kFollowsPointer) != 0)
            pressed = PressedArea{host, *click.hit, origin};
    }
};

GaugeWorker::GaugeWorker(Subject subject, std::filesystem::path file, Settings settings,
                         HWND window, UINT message)
    : window_(window), message_(message) {
    const bool is_panel = subject == Subject::panel;
    post(is_panel ? "loading the panel" : "loading the module",
         [is_panel, file = std::move(file), settings](Gauge& gauge) {
             if (is_panel) {
                 gauge.panel = std::make_unique<host::Panel>(host::read_panel_file(file));
                 start_panel(*gauge.panel, settings);
                 gauge.pending.mouse_areas = gauge.panel->mouse_areas();
             } else {
                 gauge.loaded = std::make_unique<host::LoadedGauge>(file);
                 start_gauge(gauge.loaded->host, settings);
                 // A gauge on its own: its areas cover all of the picture.
                 host::PlacedMouseAreas whole{
                     {0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}, {}};
                 if (gauge.loaded->host.mouse_list_registered())
                     whole.areas = gauge.loaded->host.mouse_areas();
                 gauge.pending.mouse_areas.emplace(1, std::move(whole));
             }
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
        pressed.host->run_module_code([&] { row.handler(&position, row.mouse_flags); });
    });
    wake_.notify_all();
}

void GaugeWorker::release() {
    post("releasing the mouse", [](Gauge& gauge) { gauge.pressed.reset(); });
}

void GaugeWorker::set_variable(std::uint32_t token, double value) {
    post("setting a variable", [token, value](Gauge& gauge) {
        gauge.model.stop_travel(token);
        gauge.hosts().front()->set_variable(token, value);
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
        // A panel kills its gauges as it goes; one stopped by a fault is left.
        (void)gauge->panel.release();
        return;
    }
    try {
        if (gauge->panel)
            gauge->panel->kill();
        else if (gauge->loaded)
            gauge->loaded->host.kill();
    } catch (const std::exception&) {
    }
}

} // namespace gauge_tool
