#include "bench.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "element_kinds.h"
#include "element_tree.h"
#include "gauge_session.h"
#include "json.h"
#include "panel_file.h"
#include "target.h"
#include "wire.h"

namespace gauge_tool {

namespace {

// Every figure is taken this often, the measurements interleaved, so that a
// busy moment of a shared machine touches them all alike.
constexpr int kRepetitions = 7;
// The module's own work and the host's update are short: they are repeated
// more often per repetition than the frame, so the clock resolves them.
constexpr int kCallbackRounds = 50;
constexpr int kUpdateRounds = 10;

double now_seconds() {
    static const double ticks_per_second = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) / ticks_per_second;
}

// Seconds per round of `body`, over `rounds` rounds.
double time_per_round(int rounds, const std::function<void()>& body) {
    const double start = now_seconds();
    for (int i = 0; i < rounds; ++i)
        body();
    return (now_seconds() - start) / rounds;
}

// The measurements of one figure: one a repetition, or one a frame.
struct Samples {
    std::vector<double> values;
    // The value below which the fraction `part` of them lie, between
    // neighbours where it falls between two.
    double percentile(double part) const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double at = part * static_cast<double>(sorted.size() - 1);
        const std::size_t below = static_cast<std::size_t>(at);
        const std::size_t above = std::min(below + 1, sorted.size() - 1);
        return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
    }
    double median() const { return percentile(0.5); }
    double least() const { return *std::min_element(values.begin(), values.end()); }
    double most() const { return *std::max_element(values.begin(), values.end()); }
};

// The module's own work for a frame: every variable of the tree refreshed
// from the store and every callback called once, as a bare loop would.
class ModuleWork {
  public:
    explicit ModuleWork(host::GaugeHost& host) : host_(host) {
        host::GaugeModule& module = host.module();
        for (const host::TreeNode& node : host::walk_element_tree(module, &module.root()->header))
            add(*node.element);
    }

    // Runs the module's work `rounds` times under one guard.
    void run(int rounds) {
        double sum = 0;
        host_.run_module_code([&] {
            for (int round = 0; round < rounds; ++round)
                for (const Step& step : steps_) {
                    const host::ElementBinding& binding = step.binding;
                    for (int i = 0; i < binding.var_count; ++i)
                        host_.refresh(binding.vars[i]);
                    if (binding.callback)
                        sum += host::checked_call(&step.callee, binding.callback, binding.vars);
                    else if (binding.text_callback)
                        sum += host::checked_call(&step.callee, binding.text_callback,
                                                  binding.vars[0].value);
                }
        });
        sink_ = sum;
    }

  private:
    void add(panel::ElementHeader& element) {
        if (const auto bindings = host::element_kind(element.kind).bindings)
            for (const host::ElementBinding& binding : bindings(element))
                steps_.push_back({binding, {"callback", &element}});
    }

    struct Step {
        host::ElementBinding binding;
        host::Callee callee;
    };

    host::GaugeHost& host_;
    std::vector<Step> steps_;
    volatile double sink_ = 0;
};

struct ModuleSize {
    std::string file;
    std::uintmax_t bytes;
    std::uintmax_t bitmap_bytes;
};

BOOL CALLBACK add_bitmap_size(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR total) {
    if (HRSRC resource = FindResourceW(module, name, type))
        *reinterpret_cast<std::uintmax_t*>(total) += SizeofResource(module, resource);
    return TRUE;
}

ModuleSize module_size(const host::GaugeModule& module) {
    std::uintmax_t bitmaps = 0;
    EnumResourceNamesW(module.handle(), MAKEINTRESOURCEW(2) /* RT_BITMAP */, add_bitmap_size,
                       reinterpret_cast<LONG_PTR>(&bitmaps));
    return {display_path(module.path().filename()), std::filesystem::file_size(module.path()),
            bitmaps};
}

// What a bench measures, set up: the target, its modules' own work and
// the floor of its picture at the scale measured.
struct Subject {
    Target& target;
    int scale;
    std::vector<ModuleWork> work;
    BareBlit floor;
};

struct Figures {
    Samples callbacks_ns, update_ns, frame_ms, floor_ms, ratio, changing_ms, changing_ratio;
};

Figures measure(Subject& subject, int frames, int repetitions, const std::vector<Sweep>& vary) {
    const auto callbacks = [&](int rounds) {
        for (ModuleWork& each : subject.work)
            each.run(rounds);
    };
    const auto update = [&] { subject.target.update(); };
    const auto frame = [&] {
        subject.target.update();
        subject.target.render({.scale = subject.scale});
    };
    const auto floor = [&] { subject.floor.draw(); };
    host::VariableStore& store = subject.target.hosts().front()->variables();
    // The unmeasured first changing frame is the last of a repetition, so
    // the first measured one differs from it.
    int step = -1;
    const auto changing = [&] {
        for (const auto& [token, value] : changing_settings(vary, step++, frames))
            store[token] = value;
        frame();
    };
    Figures figures;
    // A first frame of each, unmeasured: caches fill, pages come in.
    if (!vary.empty())
        changing();
    frame();
    floor();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const int rounds = frames * kCallbackRounds;
        const double start = now_seconds();
        callbacks(rounds);
        figures.callbacks_ns.values.push_back((now_seconds() - start) / rounds * 1e9);
        figures.update_ns.values.push_back(time_per_round(frames * kUpdateRounds, update) * 1e9);
        const double frame_seconds = time_per_round(frames, frame);
        const double floor_seconds = time_per_round(frames, floor);
        figures.frame_ms.values.push_back(frame_seconds * 1e3);
        figures.floor_ms.values.push_back(floor_seconds * 1e3);
        figures.ratio.values.push_back(frame_seconds / floor_seconds);
        if (!vary.empty()) {
            const double changing_seconds = time_per_round(frames, changing);
            figures.changing_ms.values.push_back(changing_seconds * 1e3);
            figures.changing_ratio.values.push_back(changing_seconds / floor_seconds);
        }
    }
    return figures;
}

// The spread a reader reads: the median between the 10th and 90th
// percentiles; the least and the most besides.
Report samples_report(const Samples& samples) {
    Report value = Report::object();
    value["median"] = samples.median();
    value["p10"] = samples.percentile(0.1);
    value["p90"] = samples.percentile(0.9);
    value["min"] = samples.least();
    value["max"] = samples.most();
    return value;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Milliseconds per frame through the worker, over one repetition: the same
// frame as measured in its process (update and render), with the request and
// the answer carried between the two processes. With `cost_us`, each frame's
// cost of the worker too: its round trip less the work the worker says it
// did in it, which the round trip holds, so never below 0.
double worker_frame_ms(GaugeSession& session, int scale, int frames, Samples* cost_us = nullptr) {
    return time_per_round(frames,
                          [&] {
                              const double start = now_seconds();
                              const GaugeSession::Frame frame =
                                  session.frame({}, true, host::RenderOptions{.scale = scale});
                              if (cost_us)
                                  cost_us->values.push_back(
                                      (now_seconds() - start - frame.work_seconds) * 1e6);
                          }) *
           1e3;
}

// The same for changing frames, the sweep going on from `step`.
double worker_changing_ms(GaugeSession& session, int scale, int frames,
                          const std::vector<Sweep>& vary, int& step) {
    return time_per_round(frames,
                          [&] {
                              session.frame(changing_settings(vary, step++, frames), true,
                                            host::RenderOptions{.scale = scale});
                          }) *
           1e3;
}

void print_row(const char* what, const Report& figure, const char* format, const char* unit) {
    std::printf("  %-34s %10s %-3s (%s to %s)\n", what,
                formatted(format, figure.at("median").get<double>()).c_str(), unit,
                formatted(format, figure.at("p10").get<double>()).c_str(),
                formatted(format, figure.at("p90").get<double>()).c_str());
}

void print_report(const Report& value) {
    std::printf("%s at scale %d: median of %d repetitions of %d frame%s (10th to 90th "
                "percentile)\n",
                value.at("target").get<std::string>().c_str(), value.at("scale").get<int>(),
                kRepetitions, value.at("frames").get<int>(),
                value.at("frames").get<int>() == 1 ? "" : "s");
    print_row("module callbacks per frame", value.at("callbacks_ns"), "%.0f", "ns");
    print_row("host update per frame", value.at("update_ns"), "%.0f", "ns");
    print_row("frame (update and draw)", value.at("frame_ms"), "%.3f", "ms");
    print_row("floor (bare blit of the bitmaps)", value.at("floor_ms"), "%.3f", "ms");
    print_row("frame / floor", value.at("frame_to_floor"), "%.1f", "x");
    const bool changing = value.contains("changing_frame_ms");
    if (changing) {
        print_row("changing frame (update and draw)", value.at("changing_frame_ms"), "%.3f", "ms");
        print_row("changing frame / floor", value.at("changing_frame_to_floor"), "%.1f", "x");
    }
    if (const auto worker = value.find("worker_frame_ms"); worker != value.end()) {
        print_row("frame through the worker", *worker, "%.3f", "ms");
        print_row("the worker's cost, each frame", value.at("worker_cost_us"), "%.1f", "us");
        if (changing)
            print_row("changing frame through the worker", value.at("worker_changing_frame_ms"),
                      "%.3f", "ms");
    }
    for (const Report& module : value.at("modules"))
        std::printf("  %-34s %10ju bytes: bitmaps %ju, beyond them %ju\n",
                    module.at("module").get<std::string>().c_str(),
                    module.at("bytes").get<std::uintmax_t>(),
                    module.at("bitmap_bytes").get<std::uintmax_t>(),
                    module.at("beyond_bitmaps").get<std::uintmax_t>());
}

} // namespace

Settings changing_settings(const std::vector<Sweep>& vary, int step, int frames) {
    const int period = std::max(frames, 2);
    return swept_settings(vary, ((step % period) + period) % period, period);
}

Report bench_report(Target& target, int scale, int frames, int repetitions,
                    const std::vector<Sweep>& vary) {
    std::vector<ModuleWork> work;
    std::vector<ModuleSize> sizes;
    for (host::GaugeHost* host : target.hosts()) {
        work.emplace_back(*host);
        sizes.push_back(module_size(host->module()));
    }
    Subject subject{target, scale, std::move(work), target.floor(scale)};
    const Figures figures = measure(subject, frames, repetitions, vary);
    Report value = Report::object();
    value["scale"] = scale;
    value["frames"] = frames;
    value["repetitions"] = repetitions;
    value["callbacks_ns"] = samples_report(figures.callbacks_ns);
    value["update_ns"] = samples_report(figures.update_ns);
    value["frame_ms"] = samples_report(figures.frame_ms);
    value["floor_ms"] = samples_report(figures.floor_ms);
    value["frame_to_floor"] = samples_report(figures.ratio);
    if (!vary.empty()) {
        value["changing_frame_ms"] = samples_report(figures.changing_ms);
        value["changing_frame_to_floor"] = samples_report(figures.changing_ratio);
    }
    Report modules = Report::array();
    for (const ModuleSize& size : sizes) {
        Report entry = Report::object();
        entry["module"] = size.file;
        entry["bytes"] = size.bytes;
        entry["bitmap_bytes"] = size.bitmap_bytes;
        entry["beyond_bitmaps"] = size.bytes - size.bitmap_bytes;
        modules.push_back(std::move(entry));
    }
    value["modules"] = std::move(modules);
    return value;
}

namespace {

// The sessions a bench measures in: the target where it runs whole, and for
// a panel of workers those workers, through which the tool gets its frames.
struct Measured {
    std::unique_ptr<GaugeSession> whole;
    std::unique_ptr<GaugeSession> parts;
    GaugeSession& through() { return parts ? *parts : *whole; }

    Measured(const std::string& name, const Arguments& arguments) {
        const std::filesystem::path file = path_of(arguments.positional[0]);
        // A panel of workers has no one process for the figures, and takes
        // them in a worker of the whole panel.
        const bool apart = arguments.isolation == Isolation::module && host::is_panel_file(file);
        whole =
            std::make_unique<GaugeSession>(name, apart ? Isolation::panel : arguments.isolation);
        whole->start(file, arguments.settings);
        if (apart) {
            parts = std::make_unique<GaugeSession>(name, Isolation::module);
            parts->start(file, arguments.settings);
        }
    }
    void finish() {
        for (GaugeSession* session : {whole.get(), parts.get()})
            if (session) {
                session->kill();
                session->finish();
            }
    }
    void print_warnings() {
        for (GaugeSession* session : {whole.get(), parts.get()})
            if (session)
                session->print_warnings();
    }
};

} // namespace

int run_bench(const Arguments& arguments) {
    const int frames = arguments.frames;
    const std::string name = display_path(path_of(arguments.positional[0]));
    std::vector<Sweep> vary;
    for (const std::string& text : arguments.vary)
        vary.push_back(parse_sweep(text));
    Measured settled(name, arguments);
    const bool isolated = settled.whole->isolated();
    // Changing frames leave a process slower for settled ones after (the
    // EPR gauge's twice as slow): with workers they run in workers of their
    // own. Without, a second load of a module would share its data.
    std::optional<Measured> changing;
    if (!vary.empty() && isolated)
        changing.emplace(name, arguments);
    Measured& varied = changing ? *changing : settled;
    Report request = Report::object();
    request["op"] = "bench";
    request["scale"] = arguments.scale;
    request["frames"] = frames;
    request["repetitions"] = 1;
    Report varied_request = request;
    if (!vary.empty()) {
        Settings from;
        Settings to;
        for (const Sweep& sweep : vary) {
            from.emplace_back(sweep.token, sweep.from);
            to.emplace_back(sweep.token, sweep.to);
        }
        varied_request["vary_from"] = wire::settings_report(from);
        varied_request["vary_to"] = wire::settings_report(to);
    }
    // Repetition by repetition, the frame where the module runs and the frame
    // through the worker, settled and changing, interleaved: a busy moment of
    // the machine touches them alike. A first repetition of each, unmeasured,
    // warms them up.
    settled.whole->call(request);
    int step = -1;
    if (!vary.empty() && changing)
        varied.whole->call(varied_request);
    if (isolated) {
        worker_frame_ms(settled.through(), arguments.scale, frames);
        if (!vary.empty())
            worker_changing_ms(varied.through(), arguments.scale, 1, vary, step);
    }
    const char* const kFigures[] = {"callbacks_ns", "update_ns", "frame_ms", "floor_ms",
                                    "frame_to_floor"};
    const char* const kChanging[] = {"changing_frame_ms", "changing_frame_to_floor"};
    std::map<std::string, Samples> samples;
    Samples worker;
    Samples cost;
    Samples worker_changing;
    Report modules;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const Report one = settled.whole->call(changing ? request : varied_request).at("report");
        for (const char* figure : kFigures)
            samples[figure].values.push_back(one.at(figure).at("median").get<double>());
        modules = one.at("modules");
        if (!vary.empty()) {
            const Report other = changing ? varied.whole->call(varied_request).at("report") : one;
            for (const char* figure : kChanging)
                samples[figure].values.push_back(other.at(figure).at("median").get<double>());
        }
        if (isolated) {
            worker.values.push_back(
                worker_frame_ms(settled.through(), arguments.scale, frames, &cost));
            if (!vary.empty())
                worker_changing.values.push_back(
                    worker_changing_ms(varied.through(), arguments.scale, frames, vary, step));
        }
    }
    settled.finish();
    if (changing)
        changing->finish();
    Report value = Report::object();
    value["target"] = name;
    value["isolation"] = arguments.isolation == Isolation::none    ? "none"
                         : arguments.isolation == Isolation::panel ? "panel"
                                                                   : "module";
    value["scale"] = arguments.scale;
    value["frames"] = frames;
    value["repetitions"] = kRepetitions;
    for (const auto& [figure, values] : samples)
        value[figure] = samples_report(values);
    if (isolated) {
        value["worker_frame_ms"] = samples_report(worker);
        value["worker_cost_us"] = samples_report(cost);
        if (!vary.empty())
            value["worker_changing_frame_ms"] = samples_report(worker_changing);
    }
    value["modules"] = std::move(modules);
    if (arguments.json) {
        const std::string text = json_text(value);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        print_report(value);
    }
    settled.print_warnings();
    if (changing)
        changing->print_warnings();
    return 0;
}

} // namespace gauge_tool
