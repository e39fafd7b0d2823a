/*
 * Runs the state, click and render commands on a panel inside this process. Each command checks
 * what it can from its arguments, builds a RunningPanel to load the file and start the gauges,
 * gathers its result from the live panel, prints or writes it, and kills the panel last. The two
 * reporting commands share gauge_report, so a gauge is described alike in both.
 */
#include "panel_commands.h"

#include <cstdio>

#include "errors.h"
#include "panel.h"
#include "panel_render.h"
#include "picture_file.h"

namespace gauge_tool {

namespace {

Report box_report(const panel::Box& box) {
    Report value = Report::object();
    value["x"] = box.x;
    value["y"] = box.y;
    value["width"] = box.width;
    value["height"] = box.height;
    return value;
}

// The part of a gauge's entry that does not depend on the command; panel_state adds "elements" to
// it and panel_click adds "click".
Report gauge_report(const host::PlacedGauge& gauge) {
    Report value = Report::object();
    value["line"] = gauge.line;
    value["gauge"] = gauge.name;
    value["module"] = display_path(gauge.host->module().path());
    value["box"] = box_report(gauge.box);
    value["scale"] = Report::array({gauge.scale().x, gauge.scale().y});
    return value;
}

// Loads the panel, stores the settings and starts every gauge.
struct RunningPanel {
    // Needs the panel file as the first positional argument. The file is read in the initializer,
    // before the body starts any gauge, so a file that cannot be read starts none.
    explicit RunningPanel(const Arguments& arguments)
        : panel(host::read_panel_file(path_of(arguments.positional[0]))) {
        start_panel(panel, arguments.settings);
    }
    host::Panel panel;
};

} // namespace

int panel_state(const Arguments& arguments) {
    RunningPanel running(arguments);
    Report report = Report::object();
    report["panel"] = display_path(running.panel.file().file);
    report["settings"] = describe_settings(arguments.settings);
    Report gauges = Report::array();
    for (const host::PlacedGauge& gauge : running.panel.gauges()) {
        Report entry = gauge_report(gauge);
        entry["elements"] = describe_state(*gauge.host);
        gauges.push_back(std::move(entry));
    }
    report["gauges"] = std::move(gauges);
    print(report, arguments.json);
    running.panel.kill();
    return 0;
}

int panel_click(const Arguments& arguments) {
    // Both numbers are parsed before the panel loads, so a malformed one starts no gauge. The
    // range check has to wait, because the panel's size comes from its file.
    const int x = parse_integer(arguments.positional[1], "X");
    const int y = parse_integer(arguments.positional[2], "Y");
    RunningPanel running(arguments);
    const panel::Point size = running.panel.file().size;
    require_point_inside(x, y, size.x, size.y, "panel");
    const host::PanelClick click = running.panel.click(x, y);
    Report report = Report::object();
    report["point"] = Report::array({x, y});
    if (click.gauge) {
        Report gauge = gauge_report(*click.gauge);
        // Takes the point that click() worked out for the gauge, while the report's own "point"
        // keeps the X and Y given for the panel.
        gauge["click"] =
            describe_click(*click.gauge->host, click.result, click.point.x, click.point.y);
        report["gauge"] = std::move(gauge);
    } else {
        report["gauge"] = nullptr;
        report["note"] = "no gauge lies at this point";
    }
    print(report, arguments.json);
    running.panel.kill();
    return 0;
}

int panel_render(const Arguments& arguments) {
    if (arguments.areas)
        throw UsageError("--areas outlines the mouse areas of a module, not of a panel");
    // The output path is settled before the panel is read, so a name refused here costs no gauge
    // work.
    const std::filesystem::path output = png_output(*arguments.output);
    RunningPanel running(arguments);
    const host::Rendering rendering = host::render_panel(running.panel, arguments.scale);
    write_rendering(rendering.picture, rendering.notes, output, arguments.alpha);
    running.panel.kill();
    return 0;
}

} // namespace gauge_tool
