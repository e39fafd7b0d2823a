#include "session.h"

#include <windows.h>

#include <chrono>
#include <set>

#include "arguments.h"
#include "bench.h"
#include "check/rules.h"
#include "describe.h"
#include "errors.h"
#include "host_numbers.h"
#include "panel_file.h"
#include "render.h"
#include "target.h"
#include "watched_variables.h"
#include "wire.h"

namespace gauge_tool {

// The area a press reached whose handler follows the pointer: its box is in
// the pixels of its gauge, which lies at `origin` of the picture.
struct PressedArea {
    host::GaugeHost* host;
    host::MouseArea area;
    panel::Point origin;
};

WorkerSession::WorkerSession() = default;
WorkerSession::~WorkerSession() = default;

Target& WorkerSession::target() const {
    if (!target_)
        throw host::HostError("no gauge is running");
    return *target_;
}

std::optional<host::Picture> WorkerSession::take_picture() {
    return std::exchange(picture_, std::nullopt);
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> WorkerSession::module_images() const {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> images;
    if (target_)
        for (host::GaugeHost* host : target_->hosts())
            images.push_back(host->module().image_range());
    return images;
}

// "FILE: TEXT" for each warning a host gathered since the last answer.
Report WorkerSession::new_warnings() {
    Report warnings = std::exchange(unsent_warnings_, Report::array());
    if (target_)
        for (const host::GaugeHost* host : target_->hosts())
            take_warnings(*host, warnings);
    return warnings;
}

void WorkerSession::take_warnings(const host::GaugeHost& host, Report& warnings) {
    std::size_t& given = warnings_given_[&host];
    const std::vector<std::string>& all = host.warnings();
    for (; given < all.size(); ++given)
        warnings.push_back(display_path(host.module().path()) + ": " + all[given]);
}

// After an operation that ran module code: the store, the events sent and
// the variables looked up since the last answer; the hosts' logs start
// afresh.
void WorkerSession::settle(Report& answer) {
    if (!target_)
        return;
    const std::vector<host::GaugeHost*> hosts = target_->hosts();
    Report events = Report::array();
    Report looked_up = Report::array();
    for (host::GaugeHost* host : hosts) {
        for (std::uint32_t token : host::looked_up_tokens(*host))
            looked_up.push_back(token);
        for (const host::SentEvent& event : host->events())
            events.push_back(wire::event_report(event));
        host->clear_log();
    }
    answer["variables"] = wire::variables_report(hosts.front()->variables());
    answer["events"] = std::move(events);
    answer["looked_up"] = std::move(looked_up);
}

Report WorkerSession::start(const Report& request) {
    if (target_)
        for (const host::GaugeHost* host : target_->hosts())
            take_warnings(*host, unsent_warnings_);
    target_.reset();
    warnings_given_.clear();
    pressed_.reset();
    const std::filesystem::path file = path_of(request.at("file").get<std::string>());
    const Settings settings = wire::settings_of(request.at("settings"));
    ModuleFiles load_from;
    if (const auto given = request.find("load_from"); given != request.end())
        for (const Report& pair : *given)
            load_from[host::module_key(path_of(pair.at(0).get<std::string>()))] =
                path_of(pair.at(1).get<std::string>());
    if (const auto module = request.find("module"); module != request.end())
        target_ = start_panel_part(file, path_of(module->get<std::string>()), settings, load_from);
    else
        target_ = start_target(file, settings, load_from);
    module_target_ = !host::is_panel_file(file);
    Report answer = Report::object();
    answer["gauges"] = target_->hosts().size();
    std::set<std::uint32_t> tokens;
    for (host::GaugeHost* host : target_->hosts())
        tokens.merge(host::element_tokens(*host));
    answer["element_tokens"] = tokens;
    settle(answer);
    return answer;
}

Report WorkerSession::frame(const Report& request) {
    const auto started = std::chrono::steady_clock::now();
    Target& target = this->target();
    if (request.value("step", false))
        for (host::GaugeHost* host : target.hosts()) {
            host->update();
            host->draw();
        }
    Report answer = Report::object();
    if (const auto render = request.find("render"); render != request.end() && !render->is_null()) {
        // A module is drawn right onto the canvas; so is a panel's part, its
        // one module at its own size, for the tool to place.
        const bool own = render->value("own", false);
        const host::RenderOptions options{.scale = own ? 1 : render->at("scale").get<int>(),
                                          .mouse_areas = !own && render->value("areas", false)};
        std::vector<std::string> drawn_notes;
        if ((own || module_target_) && canvas_) {
            int width = 0;
            int height = 0;
            drawn_notes = host::render_gauge_into(*target.hosts().front(), options,
                                                  [&](int w, int h) -> host::Picture& {
                                                      width = w;
                                                      height = h;
                                                      return canvas_(w, h);
                                                  });
            answer["picture"] = Report::array({width, height});
        } else {
            host::Rendering rendering =
                own ? host::render_gauge(*target.hosts().front()) : target.render(options);
            GdiFlush();
            drawn_notes = std::move(rendering.notes);
            picture_ = std::move(rendering.picture);
        }
        Report notes = Report::array();
        for (const std::string& note : drawn_notes)
            notes.push_back(note);
        answer["notes"] = std::move(notes);
    }
    settle(answer);
    // How long the frame's work took here, which the tool's round trip holds.
    answer["work_seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return answer;
}

Report WorkerSession::press(const Report& request) {
    const int x = request.at("x").get<int>();
    const int y = request.at("y").get<int>();
    pressed_.reset();
    Report answer = Report::object();
    std::string line = "press " + std::to_string(x) + " " + std::to_string(y) + " none";
    TargetClick reached = target().click(x, y);
    if (reached.host) {
        const host::ClickResult& click = reached.result;
        if (click.hit) {
            line = "press " + std::to_string(x) + " " + std::to_string(y) +
                   (click.hit->is_group() ? " group " : " area ") +
                   std::to_string(click.hit->row_index);
            const panel::MouseRect& row = click.hit->row;
            if (!click.hit->is_group() && row.handler &&
                (row.mouse_flags & panel::mouse_flag::left_held) != 0)
                pressed_ = std::make_unique<PressedArea>(
                    PressedArea{reached.host, *click.hit, reached.origin});
        }
    }
    answer["line"] = line;
    settle(answer);
    return answer;
}

Report WorkerSession::drag(const Report& request) {
    const int x = request.at("x").get<int>();
    const int y = request.at("y").get<int>();
    Report answer = Report::object();
    if (pressed_) {
        const PressedArea& pressed = *pressed_;
        const panel::MouseRect& row = pressed.area.row;
        panel::MousePosition position{x - pressed.origin.x - pressed.area.box.x,
                                      y - pressed.origin.y - pressed.area.box.y};
        pressed.host->run_module_code([&] { row.handler(&position, row.mouse_flags); });
        answer["line"] = "drag " + std::to_string(x) + " " + std::to_string(y);
    }
    settle(answer);
    return answer;
}

Report WorkerSession::handle(const Report& request) {
    const std::string op = request.at("op").get<std::string>();
    if (const auto file = request.find("file"); file != request.end())
        show_paths_as_typed(file->get<std::string>());
    if (const auto sets = request.find("sets"); sets != request.end() && target_) {
        host::VariableStore& store = target_->hosts().front()->variables();
        for (const auto& [token, value] : wire::settings_of(*sets))
            store[token] = value;
    }
    if (op == "start")
        return start(request);
    if (op == "frame")
        return frame(request);
    if (op == "press")
        return press(request);
    if (op == "drag")
        return drag(request);
    Report answer = Report::object();
    if (op == "release") {
        pressed_.reset();
        answer["line"] = "release";
    } else if (op == "info") {
        host::LoadedGauge gauge(path_of(request.at("file").get<std::string>()));
        const LoadedRecords loaded = loaded_records(gauge.module);
        start_gauge(gauge.host, wire::settings_of(request.at("settings")));
        answer["report"] = describe_module(gauge.host, loaded);
        gauge.host.kill();
        take_warnings(gauge.host, unsent_warnings_);
        warnings_given_.erase(&gauge.host);
        return answer;
    } else if (op == "state_report") {
        answer["report"] = target().state_report(wire::settings_of(request.at("settings")));
    } else if (op == "click_report") {
        answer["report"] =
            target().click_report(request.at("x").get<int>(), request.at("y").get<int>());
    } else if (op == "mouse_areas") {
        answer["placements"] = wire::placements_report(target().mouse_areas());
    } else if (op == "element_variables") {
        Report variables = Report::array();
        for (host::GaugeHost* host : target().hosts())
            for (const host::WatchedVariable& variable : host::element_variables(*host))
                variables.push_back(wire::watched_report(variable));
        answer["watched"] = std::move(variables);
        return answer;
    } else if (op == "bench") {
        std::vector<Sweep> vary;
        if (const auto from = request.find("vary_from"); from != request.end()) {
            const Settings to = wire::settings_of(request.at("vary_to"));
            for (const auto& [token, value] : wire::settings_of(*from))
                vary.push_back({token, value, to.at(vary.size()).second});
        }
        answer["report"] =
            bench_report(target(), request.at("scale").get<int>(), request.at("frames").get<int>(),
                         request.value("repetitions", 7), vary);
        return answer;
    } else if (op == "check") {
        const auto group = check::group_named(request.at("group").get<std::string>());
        if (!group || *group == check::Group::file)
            throw host::HostError("the worker has no rule group \"" +
                                  request.at("group").get<std::string>() + "\"");
        const check::CheckOptions options{request.at("level").get<int>(),
                                          request.at("seed").get<std::uint64_t>()};
        Report findings = Report::array();
        for (const check::Finding& finding :
             check::run_group(*group, path_of(request.at("file").get<std::string>()), options))
            findings.push_back(check::finding_report(finding));
        answer["findings"] = std::move(findings);
        return answer;
    } else if (op == "kill") {
        pressed_.reset();
        if (target_) {
            std::unique_ptr<Target> target = std::move(target_);
            target->kill();
        }
        return answer;
    } else {
        throw host::HostError("the worker has no operation \"" + op + "\"");
    }
    settle(answer);
    return answer;
}

} // namespace gauge_tool
