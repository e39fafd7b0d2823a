/*
 * Builds a panel from its parsed file and runs its gauges through their life. The constructor
 * loads each distinct module once, on one shared variable store, and makes a placement for every
 * gauge line. After that, start, update and kill work on modules, while hit-testing, mouse areas
 * and clicks work on placements, several of which may point to one host. start must come before
 * kill, since kill ends only the modules that start has counted in installed_.
 */
#include "panel.h"

#include <algorithm>
#include <map>

#include "bmp_file.h"
#include "errors.h"

namespace host {

std::filesystem::path module_key(const std::filesystem::path& file) {
    std::error_code error;
    // Resolves links and dot parts as far as the path exists. With the error code it reports
    // failure instead of throwing, and the key is then cleaned as text only: "a/../b" becomes "b".
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
    return error ? file.lexically_normal() : canonical;
}

Panel::Panel(PanelFile file) : file_(std::move(file)) {
    std::map<std::filesystem::path, LoadedGauge*> loaded;
    for (const PanelGaugeLine& line : file_.gauges) {
        auto fail = [&](const std::string& what) {
            throw PanelFileError(file_.file, line.line, what);
        };
        // A reference into the map, null the first time a key is seen. Filling it below lets a
        // later line with the same key reuse the module.
        LoadedGauge*& gauge = loaded[module_key(line.module_file)];
        if (!gauge) {
            try {
                modules_.push_back(std::make_unique<LoadedGauge>(line.module_file, variables_));
            } catch (const ModuleError& error) {
                fail(std::string("unknown module: ") + error.what());
            }
            gauge = modules_.back().get();
        }
        const std::string held = gauge->module.name();
        if (held != line.gauge_name)
            fail("the module " + line.module_file.filename().string() + " holds no gauge \"" +
                 line.gauge_name + "\"; its gauge is \"" + held + "\"");
        const std::int32_t bitmap_id = gauge->module.root()->header.bitmap_id;
        const auto bitmap = gauge->module.bitmap_resource(bitmap_id);
        // Both sides must be above 0 because PlacedGauge::scale() divides by them.
        if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0)
            fail("the gauge \"" + held + "\" has no background bitmap " +
                 std::to_string(bitmap_id) + " to take its size from");
        const panel::Point own_size{bitmap->width, bitmap->height};
        const panel::Point size = line.size.value_or(own_size);
        // The host pointer stays good while modules_ grows, as each LoadedGauge is held by its own
        // unique_ptr.
        gauges_.push_back({&gauge->host,
                           line.gauge_name,
                           own_size,
                           {line.position.x, line.position.y, size.x, size.y},
                           line.line});
    }
    if (file_.background) {
        try {
            background_ = read_bmp_file(*file_.background);
        } catch (const HostError& error) {
            throw PanelFileError(file_.file, file_.background_line,
                                 std::string("background: ") + error.what());
        }
    }
}

Panel::~Panel() {
    if (installed_ > 0) {
        try {
            kill();
        } catch (const HostError&) {
            // A gauge that faults at kill has been reported by its host.
        }
    }
}

std::vector<GaugeHost*> Panel::hosts() const {
    std::vector<GaugeHost*> hosts;
    for (const auto& module : modules_)
        hosts.push_back(&module->host);
    return hosts;
}

// Looks up with find, so reading a token that was never set gives 0 and adds no entry to the
// store.
double Panel::variable(std::uint32_t token) const {
    const auto found = variables_->find(token);
    return found == variables_->end() ? 0.0 : found->second;
}

void Panel::start() {
    for (GaugeHost* host : hosts()) {
        host->query();
        host->install();
        // Counted right after install, so a gauge that faults in initialize or update is still
        // killed, while one that faults in install is not.
        ++installed_;
        host->initialize();
        host->update();
    }
    // The first placement of each module gives its size point.
    for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it)
        it->host->set_background_size({it->box.width, it->box.height});
}

void Panel::update() {
    for (GaugeHost* host : hosts())
        host->update();
}

void Panel::kill() {
    // In reverse order of installing; each one counted off before its kill,
    // so a gauge that faults there is not killed again.
    while (installed_ > 0)
        modules_[--installed_]->host.kill();
}

const PlacedGauge* Panel::gauge_at(int x, int y) const {
    // Searched from the last placement back, because later gauges are drawn over earlier ones.
    for (auto it = gauges_.rbegin(); it != gauges_.rend(); ++it)
        if (box_contains(it->box, x, y))
            return &*it;
    return nullptr;
}

std::vector<PlacedMouseAreas> Panel::mouse_areas() const {
    std::vector<PlacedMouseAreas> placements;
    for (const PlacedGauge& gauge : gauges_) {
        // Added before the check, so entry i belongs to gauges_[i] even when that gauge has no
        // mouse areas.
        PlacedMouseAreas& placed = placements.emplace_back(PlacedMouseAreas{gauge.box, {}});
        const GaugeHost& host = *gauge.host;
        if (!host.has_mouse_areas())
            continue;
        placed.areas = host.mouse_areas();
        placed.areas->scale(gauge.scale());
    }
    return placements;
}

PanelClick Panel::click(int x, int y) {
    PanelClick click;
    click.gauge = gauge_at(x, y);
    if (!click.gauge)
        return click;
    const PlacedGauge& gauge = *click.gauge;
    // From panel to gauge pixels: a click at x 320 on a box starting at 300 gives 20. It is set
    // even when the gauge has no mouse areas and the result stays at its default.
    click.point = {x - gauge.box.x, y - gauge.box.y};
    GaugeHost& host = *gauge.host;
    if (!host.has_mouse_areas())
        return click;
    // Another placement of the same module may have set another size.
    host.set_background_size({gauge.box.width, gauge.box.height});
    click.result = host.click(click.point.x, click.point.y, gauge.scale());
    return click;
}

} // namespace host
