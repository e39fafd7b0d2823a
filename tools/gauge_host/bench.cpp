#include "bench.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gauge_session.h"
#include "json.h"
#include "measure.h"
#include "panel_file.h"
#include "sweep.h"

namespace gauge_tool {

namespace {

// Every figure is taken this often, the measurements interleaved, so that a
// busy moment of a shared machine touches them all alike.
constexpr int kRepetitions = 7;
// Bare round trips a repetition.
constexpr int kRoundTrips = 200;

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Milliseconds per frame through the worker, over one repetition: the same
// frame as measured in its process (update and render), with the request and
// the answer carried between the two processes. With `cost_us`, each frame's
// cost of the worker too: its round trip less the work the far side says it
// did on it, which the round trip holds, so never below 0.
double worker_frame_ms(GaugeSession& session, int scale, int frames, Samples* cost_us = nullptr) {
    return time_per_round(
               frames,
               [&] {
                   const double start = now_seconds();
                   const double work =
                       session.frame({}, true, host::RenderOptions{.scale = scale}).work_seconds;
                   const double round_trip = now_seconds() - start;
                   if (work > round_trip)
                       throw host::HostError("the worker said it worked longer on a frame than the "
                                             "frame took");
                   if (cost_us)
                       cost_us->values.push_back((round_trip - work) * 1e6);
               }) *
           1e3;
}

// Microseconds for a request that runs no module code and its answer, over
// the same channel as the frames (each of a panel's workers at once).
double round_trip_us(GaugeSession& session) {
    return time_per_round(kRoundTrips, [&] { session.ping(); }) * 1e6;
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
        print_row("bare round trip of its channel", value.at("round_trip_us"), "%.1f", "us");
        if (const auto one = value.find("one_worker_frame_ms"); one != value.end()) {
            print_row("frame through one worker for all", *one, "%.3f", "ms");
            print_row("a worker each / one worker", value.at("workers_to_one_worker"), "%.2f", "x");
        }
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
    const protocol::BenchRequest request{
        .scale = arguments.scale, .frames = frames, .repetitions = 1};
    protocol::BenchRequest varied_request = request;
    varied_request.vary = vary;
    // Repetition by repetition, the frame where the module runs and the frame
    // through the worker, settled and changing, interleaved: a busy moment of
    // the machine touches them alike. A first repetition of each, unmeasured,
    // warms them up.
    settled.whole->bench(request);
    int step = -1;
    if (!vary.empty() && changing)
        varied.whole->bench(varied_request);
    if (isolated) {
        round_trip_us(settled.through());
        worker_frame_ms(settled.through(), arguments.scale, frames);
        if (settled.parts)
            worker_frame_ms(*settled.whole, arguments.scale, frames);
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
    Samples round_trip;
    // A panel whose modules each have a worker, beside the same panel in one
    // worker: what the workers cost it.
    Samples one_worker;
    Samples workers_to_one;
    Report modules;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const Report one = settled.whole->bench(changing ? request : varied_request);
        for (const char* figure : kFigures)
            samples[figure].values.push_back(one.at(figure).at("median").get<double>());
        modules = one.at("modules");
        if (!vary.empty()) {
            const Report other = changing ? varied.whole->bench(varied_request) : one;
            for (const char* figure : kChanging)
                samples[figure].values.push_back(other.at(figure).at("median").get<double>());
        }
        if (isolated) {
            round_trip.values.push_back(round_trip_us(settled.through()));
            worker.values.push_back(
                worker_frame_ms(settled.through(), arguments.scale, frames, &cost));
            if (settled.parts) {
                one_worker.values.push_back(
                    worker_frame_ms(*settled.whole, arguments.scale, frames));
                workers_to_one.values.push_back(worker.values.back() / one_worker.values.back());
            }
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
        value["round_trip_us"] = samples_report(round_trip);
        if (!one_worker.values.empty()) {
            value["one_worker_frame_ms"] = samples_report(one_worker);
            value["workers_to_one_worker"] = samples_report(workers_to_one);
        }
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