/*
 * Times the parts of a running target's frame and reports the spread of each over several
 * repetitions. bench_report prepares the modules' callback work, their file sizes and the bare
 * blit before the clock runs; measure then times callbacks, updates, whole frames and the blit in
 * turn, and frames under moving variables when sweeps are given. A repetition adds one value to
 * each Samples in use, and samples_report needs at least one, so repetitions and frames must both
 * be above zero.
 */
#include "measure.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bench_floor.h"
#include "element_kinds.h"
#include "element_tree.h"
#include "protocol/paths.h"
#include "target.h"

namespace gauge_tool {

using host::Report;

namespace {

// The module's own work and the host's update are short: they are repeated
// more often per repetition than the frame, so the clock resolves them.
constexpr int kCallbackRounds = 50;
// With 100 frames asked, a repetition runs 5000 rounds of callbacks, 1000 updates and 100 plain
// frames.
constexpr int kUpdateRounds = 10;

// The module's own work for a frame: every variable of the tree refreshed
// from the store and every callback called once, as a bare loop would.
class ModuleWork {
  public:
    // The tree is walked once here, so that the timed loop has only a flat list of steps to run.
    // The host must outlive this object.
    explicit ModuleWork(host::GaugeHost& host) : host_(host) {
        host::GaugeModule& module = host.module();
        for (const host::TreeNode& node : host::walk_element_tree(module, &module.root()->header))
            add(*node.element);
    }

    // Runs the module's work `rounds` times under one guard.
    void run(int rounds) {
        double sum = 0;
        // One guard around all rounds keeps the cost of entering it out of each call's share.
        host_.run_module_code([&] {
            for (int round = 0; round < rounds; ++round)
                for (const Step& step : steps_) {
                    const host::ElementBinding& binding = step.binding;
                    for (int i = 0; i < binding.var_count; ++i)
                        host_.refresh(binding.vars[i]);
                    // The variables were refreshed just before, since the callbacks are handed
                    // them. A text callback gets the value of the first variable alone, and a
                    // binding with neither callback costs only its refreshes.
                    if (binding.callback)
                        sum += host::checked_call(&step.callee, binding.callback, binding.vars);
                    else if (binding.text_callback)
                        sum += host::checked_call(&step.callee, binding.text_callback,
                                                  binding.vars[0].value);
                }
        });
        // The volatile store gives the sum a use, so the compiler cannot treat the results as
        // unneeded.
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
    // The running total arrives as an integer holding its address; TRUE below keeps the
    // enumeration going.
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
    // The step runs on across repetitions: with 100 frames the unmeasured call passes -1, the
    // first repetition 0 to 99 and the second 100 to 199. Each call draws as well as sets, so the
    // plain frames that follow find no variable newly set.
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
        // Called with all rounds at once, not through time_per_round, so that each module enters
        // its guard once. 5000 rounds in 0.01 s give 2000 ns, for the modules of the target
        // together.
        callbacks(rounds);
        figures.callbacks_ns.values.push_back((now_seconds() - start) / rounds * 1e9);
        figures.update_ns.values.push_back(time_per_round(frames * kUpdateRounds, update) * 1e9);
        const double frame_seconds = time_per_round(frames, frame);
        const double floor_seconds = time_per_round(frames, floor);
        figures.frame_ms.values.push_back(frame_seconds * 1e3);
        figures.floor_ms.values.push_back(floor_seconds * 1e3);
        // Both times come from the same repetition, so a machine slow throughout it weighs on
        // both: 2 ms over 0.5 ms gives 4.
        figures.ratio.values.push_back(frame_seconds / floor_seconds);
        if (!vary.empty()) {
            const double changing_seconds = time_per_round(frames, changing);
            figures.changing_ms.values.push_back(changing_seconds * 1e3);
            figures.changing_ratio.values.push_back(changing_seconds / floor_seconds);
        }
    }
    return figures;
}

} // namespace

double now_seconds() {
    // The frequency stays fixed while the system runs, so it is asked for once. Only differences
    // between two readings mean anything.
    static const double ticks_per_second = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) / ticks_per_second;
}

double time_per_round(int rounds, const std::function<void()>& body) {
    const double start = now_seconds();
    for (int i = 0; i < rounds; ++i)
        body();
    return (now_seconds() - start) / rounds;
}

double Samples::percentile(double part) const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The position among the sorted values, counted from 0. For 1, 2, 3, 4, 10 and a part of 0.9
    // it is 3.6, which gives 4 + (10 - 4) * 0.6 = 7.6. There must be at least one value, as the
    // size less one would wrap.
    const double at = part * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    // For a part of 1 the position is the last value, which has no neighbour above.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

double Samples::median() const {
    return percentile(0.5);
}

double Samples::least() const {
    return *std::min_element(values.begin(), values.end());
}

double Samples::most() const {
    return *std::max_element(values.begin(), values.end());
}

Report samples_report(const Samples& samples) {
    Report value = Report::object();
    value["median"] = samples.median();
    value["p10"] = samples.percentile(0.1);
    value["p90"] = samples.percentile(0.9);
    value["min"] = samples.least();
    value["max"] = samples.most();
    return value;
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
    // Without sweeps these samples are empty and have no percentile to report.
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
        // A file of 500000 bytes with 420000 in bitmaps leaves 80000 for code and the rest.
        entry["beyond_bitmaps"] = size.bytes - size.bitmap_bytes;
        modules.push_back(std::move(entry));
    }
    value["modules"] = std::move(modules);
    return value;
}
} // namespace gauge_tool
