/*
 * Puts a lone module and a panel behind one interface, so that a command can update, draw, click
 * and report without knowing which it holds. The start functions pick the wrapper from the file,
 * swap in replacement files by module key and pass on the settings. Both constructors load and
 * start their gauges, so a target that has been constructed is ready for use. After that the
 * wrappers mostly forward to the host, adding the translation between picture and gauge and the
 * shape of the reports.
 */
#include "target.h"

#include <limits>

#include "arguments.h"
#include "errors.h"
#include "panel_file.h"
#include "panel_render.h"

namespace gauge_tool {

namespace {

// A module on its own: picture and gauge share one origin, so a click needs no translation and its
// `placed` stays null.
class ModuleTarget final : public Target {
  public:
    ModuleTarget(const std::filesystem::path& file, const Settings& settings) : gauge_(file) {
        start_gauge(gauge_.host, settings);
    }

    // The pointer leads into this object and must not outlive the target; the one in a TargetClick
    // is the same.
    std::vector<host::GaugeHost*> hosts() override { return {&gauge_.host}; }
    void update() override { gauge_.host.update(); }
    void kill() override { gauge_.host.kill(); }
    host::Rendering render(const host::RenderOptions& options) override {
        return host::render_gauge(gauge_.host, options);
    }
    TargetClick click(int x, int y) override {
        TargetClick click{.host = &gauge_.host, .point = {x, y}};
        // Without mouse areas the host is not asked and the result keeps its default, while host
        // and point are filled in either way.
        if (gauge_.host.has_mouse_areas())
            click.result = gauge_.host.click(x, y);
        return click;
    }
    // A gauge on its own: its areas cover all of the picture.
    std::vector<host::PlacedMouseAreas> mouse_areas() override {
        host::PlacedMouseAreas whole{
            {0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}, {}};
        if (gauge_.host.has_mouse_areas())
            whole.areas = gauge_.host.mouse_areas();
        // Filled with push_back because an initializer list would copy the areas instead of moving
        // them.
        std::vector<host::PlacedMouseAreas> all;
        all.push_back(std::move(whole));
        return all;
    }

    Report state_report(const Settings& settings) override {
        Report report = Report::object();
        report["settings"] = describe_settings(settings);
        report["elements"] = describe_state(gauge_.host);
        return report;
    }
    Report click_report(int x, int y) override {
        const host::GaugeModule& module = gauge_.module;
        // The background's size is the extent a click may fall in, so it has to exist before the
        // point can be checked. The check in turn comes before click(), which keeps a point off
        // the picture from reaching the host.
        const panel::ImageRecord* background = gauge_.host.image(module.root());
        if (!background || !module.bitmap_resource(module.root()->header.bitmap_id))
            throw host::HostError("the gauge has no background bitmap to click on");
        require_point_inside(x, y, background->size.x, background->size.y, "gauge");
        return describe_click(gauge_.host, click(x, y).result, x, y);
    }
    BareBlit floor(int scale) override { return gauge_floor(gauge_.host, scale); }

  private:
    host::LoadedGauge gauge_;
};

Report box_report(const panel::Box& box) {
    Report value = Report::object();
    value["x"] = box.x;
    value["y"] = box.y;
    value["width"] = box.width;
    value["height"] = box.height;
    return value;
}

// Shared by the state and click reports, so that a placed gauge has the same keys in both.
Report placed_gauge_report(const host::PlacedGauge& gauge) {
    Report value = Report::object();
    value["line"] = gauge.line;
    value["gauge"] = gauge.name;
    value["module"] = display_path(gauge.host->module().path());
    value["box"] = box_report(gauge.box);
    value["scale"] = Report::array({gauge.scale().x, gauge.scale().y});
    return value;
}

class PanelTarget final : public Target {
  public:
    PanelTarget(host::PanelFile file, const Settings& settings) : panel_(std::move(file)) {
        start_panel(panel_, settings);
    }

    std::vector<host::GaugeHost*> hosts() override { return panel_.hosts(); }
    void update() override { panel_.update(); }
    void kill() override { panel_.kill(); }
    // Only the scale is passed on. Mouse areas asked for here would be silently left out, which is
    // why check_render_options has to be called beforehand.
    host::Rendering render(const host::RenderOptions& options) override {
        return host::render_panel(panel_, options.scale);
    }
    TargetClick click(int x, int y) override {
        host::PanelClick click = panel_.click(x, y);
        // A miss returns a TargetClick with null pointers, so callers test `placed` or `host`
        // before following them.
        if (!click.gauge)
            return {};
        return {.placed = click.gauge,
                .host = click.gauge->host,
                .point = click.point,
                .origin = {click.gauge->box.x, click.gauge->box.y},
                .result = std::move(click.result)};
    }
    std::vector<host::PlacedMouseAreas> mouse_areas() override { return panel_.mouse_areas(); }

    Report state_report(const Settings& settings) override {
        Report report = Report::object();
        report["panel"] = display_path(panel_.file().file);
        report["settings"] = describe_settings(settings);
        Report gauges = Report::array();
        // Entries are per placed gauge, not per module, so each carries its own line, box and
        // scale.
        for (const host::PlacedGauge& gauge : panel_.gauges()) {
            Report entry = placed_gauge_report(gauge);
            entry["elements"] = describe_state(*gauge.host);
            gauges.push_back(std::move(entry));
        }
        report["gauges"] = std::move(gauges);
        return report;
    }
    // A point outside the panel is refused, but one between gauges is a valid answer: "gauge" is
    // null and a note says why.
    Report click_report(int x, int y) override {
        const panel::Point size = panel_.file().size;
        require_point_inside(x, y, size.x, size.y, "panel");
        const TargetClick click = this->click(x, y);
        Report report = Report::object();
        report["point"] = Report::array({x, y});
        if (click.placed) {
            Report gauge = placed_gauge_report(*click.placed);
            // Described in the gauge's own coordinates, whereas "point" above holds the panel's.
            gauge["click"] =
                describe_click(*click.host, click.result, click.point.x, click.point.y);
            report["gauge"] = std::move(gauge);
        } else {
            report["gauge"] = nullptr;
            report["note"] = "no gauge lies at this point";
        }
        return report;
    }
    BareBlit floor(int scale) override { return panel_floor(panel_, scale); }

  private:
    host::Panel panel_;
};

// Returns a reference to the map's entry or to the `module` argument itself, so both must outlive
// its use; a temporary path would dangle.
const std::filesystem::path& file_to_load(const std::filesystem::path& module,
                                          const ModuleFiles& load_from) {
    const auto found = load_from.find(host::module_key(module));
    return found != load_from.end() ? found->second : module;
}

// Works on its own copy of the panel. A line without a replacement is assigned to itself, which
// leaves it unchanged.
host::PanelFile loading_from(host::PanelFile panel, const ModuleFiles& load_from) {
    for (host::PanelGaugeLine& line : panel.gauges)
        line.module_file = file_to_load(line.module_file, load_from);
    return panel;
}

} // namespace

// A panel file is itself read from where it lies: replacements are looked up only for the modules
// it names, or for a module given directly.
std::unique_ptr<Target> start_target(const std::filesystem::path& file, const Settings& settings,
                                     const ModuleFiles& load_from) {
    if (host::is_panel_file(file))
        return std::make_unique<PanelTarget>(loading_from(host::read_panel_file(file), load_from),
                                             settings);
    return std::make_unique<ModuleTarget>(file_to_load(file, load_from), settings);
}

std::unique_ptr<Target> start_panel_part(const std::filesystem::path& file,
                                         const std::filesystem::path& module,
                                         const Settings& settings, const ModuleFiles& load_from) {
    host::PanelFile part = host::read_panel_file(file);
    const std::filesystem::path key = host::module_key(module);
    // Filtering has to come before loading_from, which may overwrite module_file with a
    // replacement whose key no longer matches the module's.
    std::erase_if(part.gauges, [&](const host::PanelGaugeLine& line) {
        return host::module_key(line.module_file) != key;
    });
    // Without this a module the panel does not name would start as a panel with no gauges.
    if (part.gauges.empty())
        throw host::HostError("the panel places no gauge of " + display_path(module));
    part.background.reset(); // drawn by whoever puts the parts together
    return std::make_unique<PanelTarget>(loading_from(std::move(part), load_from), settings);
}

void check_render_options(const std::filesystem::path& file, const host::RenderOptions& options) {
    if (options.mouse_areas && host::is_panel_file(file))
        throw UsageError("--areas outlines the mouse areas of a module, not of a panel");
}

} // namespace gauge_tool
