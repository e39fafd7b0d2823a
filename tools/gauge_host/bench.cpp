#include "bench.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "element_tree.h"
#include "errors.h"
#include "json.h"
#include "painter.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_render.h"
#include "render.h"
#include "scaled_drawing.h"

namespace gauge_tool {

namespace {

// Frames a repetition when --frames does not say.
constexpr int kDefaultFrames = 30;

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

// The repetitions of one figure.
struct Samples {
    std::vector<double> values;
    double median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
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
                for (const host::ElementBinding& step : steps_) {
                    for (int i = 0; i < step.var_count; ++i)
                        host_.refresh(step.vars[i]);
                    if (step.callback)
                        sum += step.callback(step.vars);
                    else if (step.text_callback)
                        sum += step.text_callback(step.vars[0].value);
                }
        });
        sink_ = sum;
    }

  private:
    void add(panel::ElementHeader& element) {
        if (const auto bindings = host::element_kind(element.kind).bindings)
            for (const host::ElementBinding& binding : bindings(element))
                steps_.push_back(binding);
    }

    host::GaugeHost& host_;
    std::vector<host::ElementBinding> steps_;
    volatile double sink_ = 0;
};

// One bitmap of the floor, already at its drawn size.
struct Blit {
    host::Picture picture;
    int x;
    int y;
    bool has_black;
};

// The floor of a picture: its parts, decoded and scaled once, blitted onto a
// canvas kept between frames; the first part is opaque, the rest leave
// pure black out.
class BareBlit {
  public:
    BareBlit(int width, int height) : canvas_(width, height) {}
    void add(host::Picture picture, int x, int y) {
        const bool has_black = picture.has_pure_black();
        parts_.push_back({std::move(picture), x, y, has_black});
    }
    // The opaque part is copied, the rest drawn as the renderer draws: by
    // the host's own copies, which are faster than GDI's blits, and row by
    // row where a part has no black to leave out.
    void draw() {
        GdiFlush();
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const Blit& part = parts_[i];
            if (i == 0)
                std::copy_n(part.picture.pixels(),
                            static_cast<std::size_t>(part.picture.width()) * part.picture.height(),
                            canvas_.pixels());
            else
                canvas_.draw_transparent(part.picture, part.x, part.y, part.has_black);
        }
    }

  private:
    host::Picture canvas_;
    std::vector<Blit> parts_;
};

host::Picture enlarged(host::Picture picture, int scale) {
    return scale > 1 ? picture.scaled(scale) : std::move(picture);
}

// The gauge's bitmaps as its last update placed them: the background, then
// every element's bitmap unturned at its corner. Text is no bitmap and
// is left out.
BareBlit gauge_floor(host::GaugeHost& host, int scale) {
    host::GaugeModule& module = host.module();
    const auto nodes = host::walk_element_tree(module, &module.root()->header);
    std::optional<host::Picture> background =
        host::bitmap_picture(module, module.root()->header.bitmap_id);
    if (!background)
        throw host::HostError("the gauge has no background bitmap");
    BareBlit floor(background->width() * scale, background->height() * scale);
    floor.add(enlarged(std::move(*background), scale), 0, 0);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const panel::ElementHeader& element = *nodes[i].element;
        const host::ElementState* found = host.state(&element);
        const host::ElementState state = found ? *found : host::ElementState{};
        const auto blit_step = host::element_kind(element.kind).blit;
        const auto blit = blit_step ? blit_step(element, state) : std::nullopt;
        if (!blit)
            continue;
        const panel::Point shift = blit->shift;
        if (auto picture = host::bitmap_picture(module, blit->bitmap_id))
            floor.add(enlarged(std::move(*picture), scale),
                      host::Painter::placed(element.position.x, element.offset.x, shift.x) * scale,
                      host::Painter::placed(element.position.y, element.offset.y, shift.y) * scale);
    }
    return floor;
}

// A panel's floor: its background and each gauge's picture, already at the
// size of its box.
BareBlit panel_floor(host::Panel& panel, int scale) {
    const host::PanelFile& file = panel.file();
    const int width = file.size.x * scale;
    const int height = file.size.y * scale;
    BareBlit floor(width, height);
    host::Picture background(width, height, file.colour);
    if (const auto& picture = panel.background())
        host::draw_scaled(background, *picture, {0, 0, width, height}, false);
    floor.add(std::move(background), 0, 0);
    for (const host::PlacedGauge& gauge : panel.gauges()) {
        const panel::Box& box = gauge.box;
        host::Picture placed(box.width * scale, box.height * scale);
        host::draw_scaled(placed, host::render_gauge(*gauge.host).picture,
                          {0, 0, placed.width(), placed.height()}, true);
        floor.add(std::move(placed), box.x * scale, box.y * scale);
    }
    return floor;
}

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

// What a bench measures: the module's work, the host's update, a frame
// and its floor, each run for a number of rounds.
struct Subject {
    std::string name;
    std::function<void(int)> callbacks;
    std::function<void()> update;
    std::function<void()> frame;
    std::function<void()> floor;
    std::vector<ModuleSize> modules;
};

struct Figures {
    Samples callbacks_ns, update_ns, frame_ms, floor_ms, ratio;
};

Figures measure(Subject& subject, int frames) {
    Figures figures;
    // A first frame of each, unmeasured: caches fill, pages come in.
    subject.frame();
    subject.floor();
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const int rounds = frames * kCallbackRounds;
        const double start = now_seconds();
        subject.callbacks(rounds);
        figures.callbacks_ns.values.push_back((now_seconds() - start) / rounds * 1e9);
        figures.update_ns.values.push_back(time_per_round(frames * kUpdateRounds, subject.update) *
                                           1e9);
        const double frame = time_per_round(frames, subject.frame);
        const double floor = time_per_round(frames, subject.floor);
        figures.frame_ms.values.push_back(frame * 1e3);
        figures.floor_ms.values.push_back(floor * 1e3);
        figures.ratio.values.push_back(frame / floor);
    }
    return figures;
}

Report samples_report(const Samples& samples) {
    Report value = Report::object();
    value["median"] = samples.median();
    value["min"] = samples.least();
    value["max"] = samples.most();
    return value;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void print_row(const char* what, const Samples& samples, const char* format, const char* unit) {
    std::printf("  %-34s %10s %-3s (%s to %s)\n", what, formatted(format, samples.median()).c_str(),
                unit, formatted(format, samples.least()).c_str(),
                formatted(format, samples.most()).c_str());
}

void report(const Subject& subject, const Figures& figures, const Arguments& arguments,
            int frames) {
    if (arguments.json) {
        Report value = Report::object();
        value["target"] = subject.name;
        value["scale"] = arguments.scale;
        value["frames"] = frames;
        value["repetitions"] = kRepetitions;
        value["callbacks_ns"] = samples_report(figures.callbacks_ns);
        value["update_ns"] = samples_report(figures.update_ns);
        value["frame_ms"] = samples_report(figures.frame_ms);
        value["floor_ms"] = samples_report(figures.floor_ms);
        value["frame_to_floor"] = samples_report(figures.ratio);
        Report modules = Report::array();
        for (const ModuleSize& size : subject.modules) {
            Report entry = Report::object();
            entry["module"] = size.file;
            entry["bytes"] = size.bytes;
            entry["bitmap_bytes"] = size.bitmap_bytes;
            entry["beyond_bitmaps"] = size.bytes - size.bitmap_bytes;
            modules.push_back(std::move(entry));
        }
        value["modules"] = std::move(modules);
        const std::string text = json_text(value);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::printf("%s at scale %d: median of %d repetitions of %d frame%s (least to most)\n",
                subject.name.c_str(), arguments.scale, kRepetitions, frames,
                frames == 1 ? "" : "s");
    print_row("module callbacks per frame", figures.callbacks_ns, "%.0f", "ns");
    print_row("host update per frame", figures.update_ns, "%.0f", "ns");
    print_row("frame (update and draw)", figures.frame_ms, "%.3f", "ms");
    print_row("floor (bare blit of the bitmaps)", figures.floor_ms, "%.3f", "ms");
    print_row("frame / floor", figures.ratio, "%.1f", "x");
    for (const ModuleSize& size : subject.modules)
        std::printf("  %-34s %10ju bytes: bitmaps %ju, beyond them %ju\n", size.file.c_str(),
                    size.bytes, size.bitmap_bytes, size.bytes - size.bitmap_bytes);
}

} // namespace

int run_bench(const Arguments& arguments) {
    const std::filesystem::path file = path_of(arguments.positional[0]);
    host::LoadedGauge gauge(file);
    start_gauge(gauge.host, arguments.settings);
    const int scale = arguments.scale;
    ModuleWork work(gauge.host);
    BareBlit floor = gauge_floor(gauge.host, scale);
    Subject subject{
        .name = display_path(file),
        .callbacks = [&](int rounds) { work.run(rounds); },
        .update = [&] { gauge.host.update(); },
        .frame =
            [&] {
                gauge.host.update();
                host::render_gauge(gauge.host, {.scale = scale});
            },
        .floor = [&] { floor.draw(); },
        .modules = {module_size(gauge.module)},
    };
    const int frames = arguments.frames.value_or(kDefaultFrames);
    report(subject, measure(subject, frames), arguments, frames);
    gauge.host.kill();
    return 0;
}

int panel_bench(const Arguments& arguments) {
    const std::filesystem::path file = path_of(arguments.positional[0]);
    host::Panel panel(host::read_panel_file(file));
    start_panel(panel, arguments.settings);
    const int scale = arguments.scale;
    std::vector<ModuleWork> work;
    Subject subject{.name = display_path(file)};
    for (host::GaugeHost* host : panel.hosts()) {
        work.emplace_back(*host);
        subject.modules.push_back(module_size(host->module()));
    }
    BareBlit floor = panel_floor(panel, scale);
    subject.callbacks = [&](int rounds) {
        for (ModuleWork& each : work)
            each.run(rounds);
    };
    subject.update = [&] { panel.update(); };
    subject.frame = [&] {
        panel.update();
        host::render_panel(panel, scale);
    };
    subject.floor = [&] { floor.draw(); };
    const int frames = arguments.frames.value_or(kDefaultFrames);
    report(subject, measure(subject, frames), arguments, frames);
    panel.kill();
    return 0;
}

} // namespace gauge_tool
