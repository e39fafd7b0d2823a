/*
 * Runs either a lone gauge module or the gauges of a panel behind one interface, so that callers
 * need not know which they hold. start_target picks the kind from the file, narrows a panel to the
 * wanted modules, swaps in substitute files and builds the target. The constructor loads the
 * gauges and then starts them, so a target that exists has been started. From then on requests go
 * to the host or the panel, and the answers take a shape common to both kinds.
 */
#include "target.h"

#include <algorithm>
#include <limits>

#include "describe.h"
#include "errors.h"
#include "panel_file.h"
#include "panel_render.h"
#include "protocol/paths.h"

namespace gauge_tool {

namespace {

class ModuleTarget final : public Target {
  public:
    ModuleTarget(const std::filesystem::path& file, const Settings& settings) : gauge_(file) {
        start_gauge(gauge_.host, settings);
    }

    const std::vector<host::GaugeHost*>& hosts() override { return hosts_; }
    panel::Point own_size(std::size_t) override {
        const panel::ImageRecord* background = gauge_.host.image(gauge_.module.root());
        return background ? background->size : panel::Point{0, 0};
    }
    std::vector<protocol::Place> places() override { return {}; }
    void update() override { gauge_.host.update(); }
    void kill() override { gauge_.host.kill(); }
    host::Rendering render(const host::RenderOptions& options) override {
        return host::render_gauge(gauge_.host, options);
    }
    TargetClick click(int x, int y) override {
        TargetClick click{.host = &gauge_.host, .point = {x, y}};
        // The host is filled in even when there are no mouse areas: a null host would tell the
        // caller that no gauge lies under the point.
        if (gauge_.host.has_mouse_areas())
            click.result = gauge_.host.click(x, y);
        return click;
    }
    // A gauge on its own: its areas cover all of the picture.
    std::vector<host::PlacedMouseAreas> mouse_areas() override {
        host::PlacedMouseAreas whole{
            {0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}, {}};
        // Left unset, `areas` means that the gauge has no mouse areas, which is not the same as a
        // list without entries.
        if (gauge_.host.has_mouse_areas())
            whole.areas = gauge_.host.mouse_areas();
        std::vector<host::PlacedMouseAreas> all;
        all.push_back(std::move(whole));
        return all;
    }
    BareBlit floor(int scale) override { return gauge_floor(gauge_.host, scale); }

  private:
    host::LoadedGauge gauge_;
    // Points into this very object, so it must be declared after gauge_, and the target must stay
    // where it was built.
    const std::vector<host::GaugeHost*> hosts_{&gauge_.host};
};

class PanelGaugesTarget final : public Target {
  public:
    PanelGaugesTarget(host::PanelFile file, const Settings& settings) : panel_(std::move(file)) {
        start_panel(panel_, settings);
    }

    const std::vector<host::GaugeHost*>& hosts() override { return hosts_; }
    // As the panel took it, before it set the size point to the placement's.
    panel::Point own_size(std::size_t index) override {
        const host::GaugeHost* host = hosts().at(index);
        // Several lines may place the same host; the first one found gives the size.
        for (const host::PlacedGauge& gauge : panel_.gauges())
            if (gauge.host == host)
                return gauge.own_size;
        return {0, 0};
    }
    std::vector<protocol::Place> places() override {
        const std::vector<host::GaugeHost*>& all = hosts();
        std::vector<protocol::Place> places;
        // The index refers to hosts(), where a host stands once however many lines place it: lines
        // placing A, B and A give 0, 1 and 0.
        for (const host::PlacedGauge& gauge : panel_.gauges())
            places.push_back({gauge.line,
                              static_cast<std::uint32_t>(
                                  std::find(all.begin(), all.end(), gauge.host) - all.begin()),
                              gauge.box});
        return places;
    }
    void update() override { panel_.update(); }
    void kill() override { panel_.kill(); }
    host::Rendering render(const host::RenderOptions& options) override {
        return host::render_panel(panel_, options.scale);
    }
    TargetClick click(int x, int y) override {
        host::PanelClick click = panel_.click(x, y);
        if (!click.gauge)
            return {};
        return {.host = click.gauge->host,
                .point = click.point,
                .origin = {click.gauge->box.x, click.gauge->box.y},
                .result = std::move(click.result)};
    }
    std::vector<host::PlacedMouseAreas> mouse_areas() override { return panel_.mouse_areas(); }
    BareBlit floor(int scale) override { return panel_floor(panel_, scale); }

  private:
    host::Panel panel_;
    // Taken from panel_, which must therefore be declared first.
    const std::vector<host::GaugeHost*> hosts_ = panel_.hosts();
};

// Returns a reference either into `load_from` or to `module` itself, so both must outlive its use.
const std::filesystem::path& file_to_load(const std::filesystem::path& module,
                                          const ModuleFiles& load_from) {
    const auto found = load_from.find(host::module_key(module));
    return found != load_from.end() ? found->second : module;
}

} // namespace

std::unique_ptr<Target> start_target(const std::filesystem::path& file,
                                     const std::vector<std::filesystem::path>& modules,
                                     const Settings& settings, const ModuleFiles& load_from) {
    if (!host::is_panel_file(file))
        return std::make_unique<ModuleTarget>(file_to_load(file, load_from), settings);
    host::PanelFile panel = host::read_panel_file(file);
    if (!modules.empty()) {
        std::vector<std::filesystem::path> keys;
        for (const std::filesystem::path& module : modules)
            keys.push_back(host::module_key(module));
        // Filtered while the lines still name the original modules, as `modules` does; after the
        // substitution below, the keys would be those of the copies. With lines A, B, A and
        // `modules` holding A, both lines of A stay.
        std::erase_if(panel.gauges, [&](const host::PanelGaugeLine& line) {
            return std::find(keys.begin(), keys.end(), host::module_key(line.module_file)) ==
                   keys.end();
        });
        if (panel.gauges.empty())
            throw host::HostError("the panel places no gauge of " + display_path(modules.front()));
        panel.background.reset(); // drawn by whoever puts the parts together
    }
    // Without a substitute the path is assigned to itself, which changes nothing.
    for (host::PanelGaugeLine& line : panel.gauges)
        line.module_file = file_to_load(line.module_file, load_from);
    return std::make_unique<PanelGaugesTarget>(std::move(panel), settings);
}

} // namespace gauge_tool
